#include "console/DataKeeping.h"

#include "console/Unit1.h"
#include "display/ValueExport.h"
#include "platform/Clipboard.h"
#include "platform/FileDialogs.h"
#include "platform/Files.h"
#include "platform/TApplication.h"

namespace {
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}
}  // namespace

DataKeeping::DataKeeping(TForm1& form) : m_form(form), m_caption(form.Caption()) {
    m_recording.OnStateChange = [this] { ShowRecordingState(); };
    m_recording.OnError = [](const EInOutError& error) { Application->ShowException(error); };

    m_logMenu = std::make_unique<ContextMenu>(*form.mmResponse);
    m_logMenu->Add(
        "Save Log As…", [this] { SaveLogAs(); }, {}, ContextMenu::Shortcut::Save);
    m_logMenu->Add(
        "Record Replies To…", [this] { RecordRepliesTo(); }, [this] { return !m_recording.Active(); });
    m_logMenu->Add(
        "Stop Recording", [this] { StopRecording(); }, [this] { return m_recording.Active(); });

    m_chartMenu = std::make_unique<ContextMenu>(*form.Chart1);
    m_chartMenu->Add("Save Image As…", [this] { SaveImageAs(); });
    m_chartMenu->Add("Copy Values", [this] { CopyValues(); });
    m_chartMenu->Add("Export Values As…", [this] { ExportValuesAs(); });
}

DataKeeping::~DataKeeping() {
    // The window is going: nothing to show any more, and an error on the last write cannot be shown.
    m_recording.OnStateChange = nullptr;
    m_recording.OnError = nullptr;
    try {
        m_recording.Stop();
    } catch (const EInOutError&) {
    }
}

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
    m_recording.Stop();
}

void DataKeeping::SaveImageAs() {
    const auto path =
        FileDialogs::AskSaveFileName("Save Image As", {{"PNG image", "png"}, {"SVG image", "svg"}});
    if (!path) return;
    const auto format = EndsWith(*path, ".svg") ? TChart::ImageFormat::Svg : TChart::ImageFormat::Png;
    Files::WriteAtomically(*path, m_form.Chart1->ImageBytes(format));
}

void DataKeeping::CopyValues() {
    Clipboard::SetText(ValuesAsLines(m_form.Series1->YValues));
}

void DataKeeping::ExportValuesAs() {
    const auto path = FileDialogs::AskSaveFileName("Export Values As", {{"CSV file", "csv"}});
    if (path) Files::WriteAtomically(*path, ValuesAsCsv(m_form.Series1->YValues));
}

void DataKeeping::ShowRecordingState() {
    m_form.SetCaption(m_recording.Active() ? m_caption + " — recording" : m_caption);
}
