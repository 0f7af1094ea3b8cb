// The progress of several mailboxes at once on a terminal: one bar per mailbox being worked on
// and one for the whole, redrawn in place on standard error. Every call may come from any
// thread. When the board is off (standard error is no terminal) it draws nothing.
#pragma once

#include "catalogue/MailboxRuns.h"
#include "dbx/RecoveryObserver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mendora::cli {

class CProgressBoard {
public:
    // totalBytes: the size of every mailbox to do, which weighs each one's share of the whole.
    CProgressBoard(bool enabled, std::size_t mailboxes, std::uint64_t totalBytes);
    ~CProgressBoard();
    CProgressBoard(const CProgressBoard&) = delete;
    CProgressBoard& operator=(const CProgressBoard&) = delete;

    // A bar for a mailbox whose work starts; returns its number.
    std::size_t Start(std::string label, std::uint64_t bytes);
    void Position(std::size_t bar, int position);
    void Status(std::size_t bar, std::string_view status);
    // The mailbox is done: its bar goes, and it counts whole in the overall bar.
    void Done(std::size_t bar);
    // Takes the board off the screen.
    void End();

private:
    struct Bar {
        std::string label;
        int position = 0;
        std::string status;
        bool active = false;
    };
    void DrawLocked(bool force);

    std::mutex m_mutex;
    bool m_enabled;
    std::size_t m_mailboxes;
    CMailboxesProgress m_progress; // its runs are numbered as the bars
    std::size_t m_done = 0;
    std::vector<Bar> m_bars;
    std::size_t m_linesDrawn = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// "[#####     ]  50% " for a position of 0..100.
std::string BarText(int position, int width = 30);

// Reports a mailbox's run to its bar on the board, and keeps what the run ends with. Status
// texts come from the thread that fills the catalogue, the rest from the run's.
class CBarObserver : public IRecoveryObserver {
public:
    CBarObserver(CProgressBoard& board, std::size_t bar) : m_board(board), m_bar(bar) {}

    // The last status text, or the message box that ended the run.
    std::string Status();
    // Whether the run ended with a message box (the mailbox could not be opened).
    bool OpenFailed();

    void OnStatusText(std::string_view text) override;
    void OnProgressPosition(int position) override;
    void OnMessageBox(std::string_view text, std::string_view caption, unsigned style) override;

private:
    std::mutex m_mutex;
    CProgressBoard& m_board;
    std::size_t m_bar;
    std::string m_status;
    bool m_openFailed = false;
};

} // namespace mendora::cli
