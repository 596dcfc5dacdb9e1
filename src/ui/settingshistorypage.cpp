/*
 * Turns transfer record entries into rows of a read-only table. Showing the page or changing the
 * filter leads to reload(), which reads the record and passes each entry to showEntry(). The
 * helpers above the class code build the cell texts, and text taken from the record, such as
 * paths, formats and reasons, goes through PlainText::visible() on the way. Nothing is kept
 * between reloads except the filter's selection and what the table holds.
 */
#include "ui/settingshistorypage.h"
#include "ui_settingshistorypage.h"

#include "engine/record/transferhistory.h"
#include "engine/record/transferrecord.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTextDocument>
#include <QUrl>

namespace {

// The order is shared by the titles, the widths and the texts in showEntry(); a new column needs
// an entry in each, before ColCount.
enum Column { ColTime, ColDirection, ColMedium, ColWhat, ColSize, ColOutcome, ColCount };

const char* const kColumnTitles[ColCount] = {
    QT_TRANSLATE_NOOP("SettingsHistoryPage", "Time"),   QT_TRANSLATE_NOOP("SettingsHistoryPage", "Direction"),
    QT_TRANSLATE_NOOP("SettingsHistoryPage", "Medium"), QT_TRANSLATE_NOOP("SettingsHistoryPage", "What"),
    QT_TRANSLATE_NOOP("SettingsHistoryPage", "Size"),   QT_TRANSLATE_NOOP("SettingsHistoryPage", "Outcome")};
const int kColumnWidths[ColCount - 1] = {125, 65, 55, 120, 65}; // the last one stretches
const char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
// The cell names up to 3 files to stay short; its tool tip lists up to 50, one per line.
const int kFilesShown = 3;
const int kFilesInToolTip = 50;

const char kSeparator[] = ", ";
const char kMoreFiles[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "%1 (+%2 more)");
const char kPasted[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "pasted");
const char kVerified[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "verified");
const char kUnverified[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "unverified");
const char kLeftOut[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "left out: %1");
const char kRefusedBecause[] = QT_TRANSLATE_NOOP("SettingsHistoryPage", "refused: %1");
// Indexed by TransferEntry::Direction and TransferEntry::Medium.
const char* const kDirections[] = {QT_TRANSLATE_NOOP("SettingsHistoryPage", "sent"),
                                   QT_TRANSLATE_NOOP("SettingsHistoryPage", "received"),
                                   QT_TRANSLATE_NOOP("SettingsHistoryPage", "refused")};
const char* const kMedia[] = {QT_TRANSLATE_NOOP("SettingsHistoryPage", "drive"),
                              QT_TRANSLATE_NOOP("SettingsHistoryPage", "serial")};

const char kLogCannotOpenFolder[] = "History : cannot open the record's folder %s";

// QT_TRANSLATE_NOOP only marks a text for translation; the lookup happens here, at run time, and
// needs the same context name as the marks.
QString shown(const char* text)
{
    return QCoreApplication::translate("SettingsHistoryPage", text);
}

// Returns at most count paths, fewer if the entry has fewer files.
QStringList filePaths(const TransferEntry& e, int count)
{
    QStringList out;
    for (int i = 0; i < e.files.size() && i < count; ++i)
        out << PlainText::visible(e.files.at(i).path);
    return out;
}

// The file names of a file package (the first few), else its formats.
QString whatText(const TransferEntry& e)
{
    const QString separator = QLatin1String(kSeparator);
    if (e.files.isEmpty())
        return PlainText::visible(e.formats.join(separator));
    QString names = filePaths(e, kFilesShown).join(separator);
    if (e.files.size() <= kFilesShown)
        return names;
    // Both arguments go in with one call, so a "%2" inside a file name is not replaced. Five files
    // give the first three names followed by "(+2 more)".
    return shown(kMoreFiles).arg(names, QString::number(e.files.size() - kFilesShown));
}

// "sent"; "pasted", with "verified"/"unverified" for file packages and the
// file left out; "refused: <reason>".
QString outcomeText(const TransferEntry& e)
{
    if (e.direction == TransferEntry::SENT)
        return shown(kDirections[TransferEntry::SENT]);
    // For a refused entry the reason says why it was refused; for a pasted one, below, it names
    // what was left out.
    if (e.direction == TransferEntry::REFUSED)
        return e.reason.isEmpty() ? shown(kDirections[TransferEntry::REFUSED])
                                  : shown(kRefusedBecause).arg(PlainText::visible(e.reason));
    // Any other direction counts as pasted. A verified file package with the reason "a.exe" gives
    // "pasted, verified, left out: a.exe"; plain data without a reason gives just "pasted".
    QStringList parts{shown(kPasted)};
    if (e.isFilePackage)
        parts << shown(e.verified ? kVerified : kUnverified);
    if (!e.reason.isEmpty())
        parts << shown(kLeftOut).arg(PlainText::visible(e.reason));
    return parts.join(QLatin1String(kSeparator));
}

} // namespace

SettingsHistoryPage::SettingsHistoryPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SettingsHistoryPage>())
{
    m_ui->setupUi(this);
    QStringList titles;
    for (const char* title : kColumnTitles)
        titles << shown(title);
    m_ui->tableHistory->setColumnCount(ColCount);
    m_ui->tableHistory->setHorizontalHeaderLabels(titles);
    // The last column has no width in the table, so the loop stops one short of ColCount.
    for (int col = 0; col < ColCount - 1; ++col)
        m_ui->tableHistory->setColumnWidth(col, kColumnWidths[col]);
    // Connected after setupUi(), so filling the combo box there does not read the record; the
    // first read comes with showEvent().
    connect(m_ui->comboFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SettingsHistoryPage::reload);
    connect(m_ui->buttonOpenFolder, &QPushButton::clicked, this, &SettingsHistoryPage::onOpenFolder);
}

SettingsHistoryPage::~SettingsHistoryPage() = default;

void SettingsHistoryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}

void SettingsHistoryPage::reload()
{
    // The index is cast to the filter, so the entries must follow the order of
    // TransferHistory::Filter. With nothing selected the index is -1, which qMax turns into 0.
    const auto filter = static_cast<TransferHistory::Filter>(qMax(0, m_ui->comboFilter->currentIndex()));
    const QVector<TransferEntry> entries = TransferHistory::read(TransferRecord::defaultPath(), filter);
    QTableWidget* table = m_ui->tableHistory;
    // Going through 0 rows deletes the old items before the new rows are made.
    table->setRowCount(0);
    table->setRowCount(entries.size());
    for (int row = 0; row < entries.size(); ++row)
        showEntry(row, entries.at(row));
}

void SettingsHistoryPage::showEntry(int row, const TransferEntry& entry)
{
    // Direction and medium index the text arrays directly, so a new enum value needs its text
    // there first. The time is converted to local time for display.
    const QString texts[ColCount] = {entry.time.toLocalTime().toString(QLatin1String(kTimeFormat)),
                                     shown(kDirections[entry.direction]),
                                     shown(kMedia[entry.medium]),
                                     whatText(entry),
                                     QLocale().formattedDataSize(entry.size),
                                     outcomeText(entry)};
    for (int col = 0; col < ColCount; ++col) {
        auto* item = new QTableWidgetItem(texts[col]);
        // Leaving out Qt::ItemIsEditable keeps the user from typing into the cells.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // Tool tips read markup: names from the drive are shown as text.
        if (col == ColWhat && !entry.files.isEmpty())
            item->setToolTip(
                Qt::convertFromPlainText(filePaths(entry, kFilesInToolTip).join(QLatin1Char('\n')), Qt::WhiteSpacePre));
        else if (col == ColWhat || col == ColOutcome)
            item->setToolTip(Qt::convertFromPlainText(texts[col], Qt::WhiteSpacePre));
        if (col == ColSize)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the item.
        m_ui->tableHistory->setItem(row, col, item);
    }
}

void SettingsHistoryPage::onOpenFolder()
{
    // The folder exists before the first transfer is recorded, so that the
    // file manager has something to show.
    const QString folder = QFileInfo(TransferRecord::defaultPath()).absolutePath();
    // mkpath() also succeeds when the folder is already there. If it fails, the file manager is
    // not started, and either failure ends in the same warning.
    if (!QDir().mkpath(folder) || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        LOG_WARNING(kLogCannotOpenFolder, qPrintable(folder));
}
