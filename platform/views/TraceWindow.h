#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/views/TraceView.h"

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

// The trace's own top-level window: the plot fills it, a side panel beside it holds the statistics, the
// cursors' readings and the controls (follow width, hold, time axis, vertical range, depth, recording
// and exports). A vertical splitter puts an optional pane below the plot (SetLowerPane).
class TraceWindow : public QWidget {
public:
    explicit TraceWindow(const std::string& title);
    ~TraceWindow() override;

    TraceView& View() { return *m_view; }
    void SetHistory(const TraceHistory* history);
    // Puts `pane` below the plot, the window taking it over; none removes the one there.
    void SetLowerPane(QWidget* pane);
    QWidget* LowerPane() const { return m_lower; }
    // A load under way: its share done (0..1) and its text, with a Cancel button; none ends it.
    void SetProgress(std::optional<double> share, const std::string& text = {});
    // The history's depth the operator chose shows here.
    void ShowDepth(uint64_t depth);
    // The width followed, none for everything, as if chosen in the panel.
    void SetFollowWidth(std::optional<double> widthMs);
    // Held by the operator or by a zoom: the check box follows.
    void SyncControls();

    std::function<void()> OnOpenRecording;
    std::function<void()> OnExportCsv;
    std::function<void()> OnExportPng;
    std::function<void()> OnExportSvg;
    std::function<void()> OnCancelLoad;
    std::function<void(uint64_t depth)> OnDepth;
    // The window was closed by the operator.
    std::function<void()> OnClosed;

    // Closes when `window` closes: the trace is the main window's.
    void CloseWith(QWidget* window);

    // The side panel's texts, as shown.
    std::string StatisticsText() const;
    std::string CursorText() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void UpdatePanel();
    void ApplyRange();

    TraceView* m_view = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_lower = nullptr;
    QLabel* m_statistics = nullptr;
    QLabel* m_cursors = nullptr;
    QComboBox* m_follow = nullptr;
    QCheckBox* m_hold = nullptr;
    QComboBox* m_timeForm = nullptr;
    QCheckBox* m_fixed = nullptr;
    QLineEdit* m_low = nullptr;
    QLineEdit* m_high = nullptr;
    QLabel* m_rangeError = nullptr;
    QComboBox* m_depth = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_cancel = nullptr;
    // Under a stream the panel is rewritten a few times a second: its texts' layout costs more than
    // the plot's drawing, and no one reads figures faster.
    QTimer* m_panelLater = nullptr;
    QElapsedTimer m_panelWritten;
};
