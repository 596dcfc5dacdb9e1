#pragma once

// Small base with a construction status: a derived class whose construction
// fails sets `m_status` to a non-zero code.
class CQTSupport {
public:
    CQTSupport() = default;
    virtual ~CQTSupport();
    virtual int query() { return 0; }
    virtual void reset() {}
    int status() const { return m_status; }

protected:
    int m_status = 0;
};
