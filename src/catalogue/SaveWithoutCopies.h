// A save written while the run goes on that leaves out the deleted messages that are copies of
// mail the mailbox or the store still holds (Copies.h). Whether a deleted message is a copy is
// known only once every mailbox compared has been recovered, so its row waits: its text goes to
// a nameless file in a private temporary folder, and once the copies are decided the rows that
// are not copies are written from there, in the order they came. Every other row is written as
// it comes, as CStreamingSave writes it. Where the deleted messages go into the same file or
// folder as the others (a save without a subfolder for them), every row after the first deleted
// one waits too, so that the order of the saved messages stays that of the rows.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/Copies.h"
#include "catalogue/SaveWriters.h"
#include "catalogue/TempSpool.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mendora {

class CSaveWithoutCopies : public ICommitListener {
public:
    // catalogue: the one the run fills, from which the rows that waited are taken again; finder
    // and mailbox: where this mailbox's copies are decided.
    CSaveWithoutCopies(const CDbxRecovery& engine, const SaveRequest& request, SaveScope scope,
                       const CCatalogue& catalogue, const CCopyFinder& finder, std::size_t mailbox,
                       ISaveObserver* observer = nullptr);
    ~CSaveWithoutCopies() override;
    CSaveWithoutCopies(const CSaveWithoutCopies&) = delete;
    CSaveWithoutCopies& operator=(const CSaveWithoutCopies&) = delete;

    bool Begin();
    std::string Prepare(const RecoveredMessage& row) const override;
    void OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                     std::string prepared) override;
    // Once the finder has decided: writes the rows that waited, but the copies, then finishes
    // the save.
    SaveResult Finish();
    // After Finish: the copies left out, by the mailbox of their originals.
    const std::map<std::size_t, std::size_t>& LeftOut() const { return m_leftOut; }

private:
    struct Waiting {
        std::uint32_t arrival;
        std::uint64_t at;     // of its text in the spool
        std::uint64_t length;
    };

    CStreamingSave m_save;
    SaveScope m_scope;
    bool m_deletedApart; // the deleted messages go into a subfolder of their own
    const CCatalogue& m_catalogue;
    const CCopyFinder& m_finder;
    std::size_t m_mailbox;
    std::unique_ptr<CTempSpool> m_spool; // the texts of the rows that wait
    std::vector<Waiting> m_waiting;
    std::uint32_t m_arrival = 0;
    bool m_finished = false;
    SaveResult m_result;
    std::map<std::size_t, std::size_t> m_leftOut;
};

} // namespace mendora
