#pragma once

#include <string>

#include "console/ReplyRecording.h"

class TForm1;

// What the operator can keep of a run: the log, the chart's picture and values, and a recording of the
// replies. Reached through the context menus, Ctrl+S on the log and --record.
class DataKeeping {
public:
    explicit DataKeeping(TForm1& form);
    ~DataKeeping();

    ReplyRecording& Recording() { return m_recording; }
    // Whether a write error has ended a recording since the start: a headless run then did not keep
    // what it was asked to, whatever its cases say.
    bool RecordingFailed() const { return m_recordingFailed; }
    // --record FILE [--append]: an existing file is refused unless appending. Throws EInOutError.
    void StartRecording(const std::string& path, bool append);

    void SaveLogAs();
    void RecordRepliesTo();
    void StopRecording();
    void SaveImageAs();
    void CopyValues();
    void ExportValuesAs();

private:
    TForm1& m_form;
    ReplyRecording m_recording;
    bool m_recordingFailed = false;
};
