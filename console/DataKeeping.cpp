/*
 * Turns what the window holds into files or clipboard text, and drives the recording of replies.
 * Log, image and value saves build their whole content in memory before one atomic write. A
 * recording runs on between calls, so its errors arrive two ways, through OnError or thrown by
 * Stop(); both set m_recordingFailed, which a headless run reads for its exit status.
 */
#include "console/DataKeeping.h"

#include "console/Unit1.h"
#include "display/ValueExport.h"
#include "platform/controls/TApplication.h"
#include "platform/files/Clipboard.h"
#include "platform/files/FileDialogs.h"
#include "platform/files/Files.h"

namespace {
// Ignores case in `text` only, so `end` must be given in lower case: "Plot.SVG" matches ".svg".
// The size check also keeps the unsigned subtraction below from wrapping.
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

// The values the chart shows, oldest first: held, the ones it holds; else the window's newest.
struct ShownValues {
    const TForm1& form;
    double Value(int k) const {
        const auto& held = form.Chart1->Drawn().ys;
        // An index past the held values falls through to the live series: with 50 held, k = 50 is
        // read from there.
        if (form.Chart1->Held() && static_cast<size_t>(k) < held.size()) return held[static_cast<size_t>(k)];
        return form.Series1->YValues.Value(k);
    }
};
}  // namespace

DataKeeping::DataKeeping(TForm1& form) : m_form(form) {
    m_recording.OnError = [this](const EInOutError& error) {
        m_recordingFailed = true;
        Application->ShowException(error);
    };
}

DataKeeping::~DataKeeping() {
    // The window is going: nothing to show any more, and an error on the last write cannot be shown.
    m_recording.OnStateChange = nullptr;
    m_recording.OnError = nullptr;
    // An exception leaving a destructor would end the program, so the last write's error is
    // dropped here.
    try {
        m_recording.Stop();
    } catch (const EInOutError&) {
    }
}

// A failure to start is thrown to the caller and does not set m_recordingFailed.
void DataKeeping::StartRecording(const std::string& path, bool append) {
    m_recording.Start(path, append ? BatchedFile::Mode::Append : BatchedFile::Mode::CreateNew);
}

void DataKeeping::SaveLogAs() {
    const auto path = FileDialogs::AskSaveFileName("Save Log As", {{"Text file", "txt"}});
    if (!path) return;
    TStrings* lines = m_form.mmResponse->Lines();
    std::string bytes;
    for (int i = 0; i < lines->Count(); ++i) {
        bytes += lines->Strings(i);
        // The last line ends with a newline too; an empty log gives an empty file.
        bytes += '\n';
    }
    Files::WriteAtomically(*path, bytes);
}

void DataKeeping::RecordRepliesTo() {
    const auto path = FileDialogs::AskSaveFileName("Record Replies To", {{"CSV file", "csv"}});
    // The dialog has asked before replacing an existing file.
    if (path) m_recording.Start(*path, BatchedFile::Mode::Replace);
}

void DataKeeping::StopRecording() {
    try {
        m_recording.Stop();
    } catch (const EInOutError&) {
        // Noted before rethrowing, so the failure still counts after a caller has caught and shown
        // the error.
        m_recordingFailed = true;
        throw;
    }
}

void DataKeeping::SaveImageAs() {
    const auto path =
        FileDialogs::AskSaveFileName("Save Image As", {{"PNG image", "png"}, {"SVG image", "svg"}});
    if (!path) return;
    // The path's ending decides, not the file type picked in the dialog: anything but ".svg", even
    // no extension, is written as PNG.
    const auto format = EndsWith(*path, ".svg") ? TChart::ImageFormat::Svg : TChart::ImageFormat::Png;
    Files::WriteAtomically(*path, m_form.Chart1->ImageBytes(format));
}

void DataKeeping::CopyValues() {
    // Copy and export both read through ShownValues, so on a held chart they give the held values
    // rather than newer ones.
    Clipboard::SetText(ValuesAsLines(ShownValues{m_form}));
}

void DataKeeping::ExportValuesAs() {
    const auto path = FileDialogs::AskSaveFileName("Export Values As", {{"CSV file", "csv"}});
    if (path) Files::WriteAtomically(*path, ValuesAsCsv(ShownValues{m_form}));
}
