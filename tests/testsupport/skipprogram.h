#pragma once
// A test program that cannot run at all (a tool, a service or the Windows
// build missing) must be reported as skipped, never as passed. QSKIP in
// initTestCase skips every test function, but the program still ends with 0,
// which CTest takes for "Passed". A program whose main comes from
// ZO_TEST_MAIN or ZO_TEST_GUILESS_MAIN ends instead with kSkipExitCode once
// ZO_SKIP_PROGRAM was called and nothing failed; every test is registered
// with SKIP_RETURN_CODE kSkipExitCode, so CTest reports "Not Run (Skipped)".
// The reason is the QSKIP line of the output.
#include <QtTest>

namespace testsupport {
constexpr int kSkipExitCode = 77;

inline bool& programSkipped()
{
    static bool skipped = false;
    return skipped;
}

// The exit code of a program whose test functions left `failures` failed.
inline int programExitCode(int failures)
{
    return failures == 0 && programSkipped() ? kSkipExitCode : failures;
}
} // namespace testsupport

// Skips the whole program with `reason` (one line): call it where the
// program finds it cannot run, typically in initTestCase.
#define ZO_SKIP_PROGRAM(reason)                                                                                        \
    do {                                                                                                               \
        testsupport::programSkipped() = true;                                                                          \
        QSKIP(qPrintable(reason));                                                                                     \
    } while (false)

// QTEST_MAIN and QTEST_GUILESS_MAIN, with the exit code above.
#define ZO_TEST_MAIN(TestObject)                                                                                       \
    static int zoRunTests(int argc, char* argv[])                                                                      \
    {                                                                                                                  \
        QTEST_MAIN_IMPL(TestObject)                                                                                    \
    }                                                                                                                  \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        return testsupport::programExitCode(zoRunTests(argc, argv));                                                   \
    }

#define ZO_TEST_GUILESS_MAIN(TestObject)                                                                               \
    static int zoRunTests(int argc, char* argv[])                                                                      \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        return testsupport::programExitCode(zoRunTests(argc, argv));                                                   \
    }
