/*
 * Draws a board of progress bars on standard error and keeps it in place by moving the cursor back
 * up over the lines it drew the last time. Each public call of CProgressBoard takes the one mutex,
 * updates its bar list and the CMailboxesProgress it feeds with the same bar numbers, then
 * redraws. A position update redraws at most every 100 ms, and any other change redraws at once.
 * CBarObserver passes one engine's status and position on to its bar, and under its own mutex it
 * keeps the last status and whether a message box ended the run.
 */
#include "cli/ProgressBoard.h"

#include "cli/JsonWriter.h"
#include "dbx/RecoveryObserver.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mendora::cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::size_t TerminalWidth()
{
    winsize ws{};
    // A failed query, as when standard error is not a terminal, or a width of 20 columns or fewer,
    // falls back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

} // namespace

std::string BarText(int position, int width)
{
    position = std::clamp(position, 0, 100);
    // With the default width of 30, position 50 gives 15 '#' and 15 spaces, and the clamp keeps
    // filled within 0..width.
    const int filled = position * width / 100;
    char pct[8];
    // %3d pads to three digits, so 5 prints as "  5% " and every bar text has the same length.
    std::snprintf(pct, sizeof pct, "%3d%% ", position);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), ' ');
    bar += "] ";
    bar += pct;
    return bar;
}

CProgressBoard::CProgressBoard(bool enabled, std::size_t mailboxes, std::uint64_t totalBytes)
    : m_enabled(enabled), m_mailboxes(mailboxes), m_progress(totalBytes)
{
}

CProgressBoard::~CProgressBoard()
{
    End();
}

std::size_t CProgressBoard::Start(std::string label, std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    Bar bar;
    bar.label = std::move(label);
    bar.active = true;
    m_progress.Start(bytes);
    m_bars.push_back(std::move(bar));
    DrawLocked(true);
    // Bars are never removed, so this index stays valid for Position, Status and Done, and
    // finished bars are only skipped when drawing.
    return m_bars.size() - 1;
}

void CProgressBoard::Position(std::size_t bar, int position)
{
    std::lock_guard lock(m_mutex);
    // The index is not checked, so it must be a number that Start returned.
    m_bars[bar].position = position;
    m_progress.Position(bar, position);
    DrawLocked(false);
}

void CProgressBoard::Status(std::size_t bar, std::string_view status)
{
    std::lock_guard lock(m_mutex);
    m_bars[bar].status = std::string(status);
    m_progress.Status(bar, status);
    DrawLocked(true);
}

void CProgressBoard::Done(std::size_t bar)
{
    std::lock_guard lock(m_mutex);
    Bar& b = m_bars[bar];
    // A second Done for the same bar is ignored, so m_done counts each mailbox once.
    if (!b.active)
        return;
    b.active = false;
    m_progress.Done(bar);
    ++m_done;
    DrawLocked(true);
}

void CProgressBoard::End()
{
    std::lock_guard lock(m_mutex);
    if (!m_enabled || m_linesDrawn == 0)
        return;
    // Up to the first line of the board, and clear it all.
    std::string out = "\x1b[" + std::to_string(m_linesDrawn) + "A\r\x1b[J";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    // Back at zero, a later draw starts at the cursor without moving up, and the destructor's End
    // does nothing after an explicit End.
    m_linesDrawn = 0;
}

void CProgressBoard::DrawLocked(bool force)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A forced draw also resets the timer, so a Position that follows a Status waits a full 100
    // ms.
    if (!force && now - m_lastDraw < kRedrawEvery)
        return;
    m_lastDraw = now;
    // TerminalWidth returns at least 21, so width is at least 20.
    const std::size_t width = TerminalWidth() - 1; // a line that fills the width would wrap
    std::string out;
    // Moves up to the top of the previous board so that it is overwritten in place.
    if (m_linesDrawn > 0)
        out += "\x1b[" + std::to_string(m_linesDrawn) + "A";
    std::size_t lines = 0;
    for (const Bar& b : m_bars) {
        if (!b.active)
            continue;
        // The carriage return and the erase of the line clear what is left of a longer earlier
        // line.
        out += "\r\x1b[2K";
        out += FitColumn(BarText(b.position) + b.label + "  " + b.status, width);
        out += '\n';
        ++lines;
    }
    const int overall = m_progress.Overall();
    out += "\r\x1b[2K";
    out += FitColumn(BarText(overall) + "all: " + std::to_string(m_done) + " of " +
                         std::to_string(m_mailboxes) + " mailboxes done",
                     width);
    out += '\n';
    ++lines;
    // Lines of bars that went since the last time are cleared below the board.
    if (lines < m_linesDrawn)
        out += "\x1b[J";
    // This count includes the overall line.
    m_linesDrawn = lines;
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------------------------
// CBarObserver

std::string CBarObserver::Status()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

bool CBarObserver::OpenFailed()
{
    std::lock_guard lock(m_mutex);
    return m_openFailed;
}

void CBarObserver::OnStatusText(std::string_view text)
{
    {
        std::lock_guard lock(m_mutex);
        // The inner scope releases m_mutex before the board is called, so the two locks are never
        // held together.
        m_status = std::string(text);
    }
    m_board.Status(m_bar, text);
}

void CBarObserver::OnProgressPosition(int position)
{
    m_board.Position(m_bar, position);
}

// Caption and style are ignored, and any message box marks the run as one that could not open.
void CBarObserver::OnMessageBox(std::string_view text, std::string_view, unsigned)
{
    std::lock_guard lock(m_mutex);
    m_openFailed = true;
    m_status = std::string(text);
}

} // namespace mendora::cli
