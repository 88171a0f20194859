#pragma once

#include <string>
#include <utility>

#include "platform/eventloop/Exception.h"

// A network port that could not be reached or kept: the message says why in words ("connection
// refused"), the number is the OS error that stands for it (ECONNREFUSED, ETIMEDOUT, EBUSY, ...).
class ENetwork : public Exception {
public:
    ENetwork(std::string reason, int osError) : Exception(std::move(reason)), m_osError(osError) {}
    int OsError() const noexcept { return m_osError; }
    // The client key is protected by a pass phrase that was not given: asking for one may help.
    bool PassPhraseWanted() const noexcept { return m_passPhraseWanted; }
    ENetwork& WantingPassPhrase() {
        m_passPhraseWanted = true;
        return *this;
    }

private:
    int m_osError = 0;
    bool m_passPhraseWanted = false;
};
