// libFuzzer target: a whole recovery run over any bytes (index walk, byte scan, chain rebuild),
// with every extracted message parsed by the message service into the catalogue, as the
// programs do it. Every message must fit in the file it came from, progress stays within 0..100,
// the run ends with one of its final texts, and every row's locator extracts again.
#include "FuzzMailbox.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MimeService.h"
#include "dbx/DbxRecovery.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Checks each message's size and hands it on to the catalogue's own sink.
class CCheckingSink : public mendora::IRecoveredMessageSink {
public:
    CCheckingSink(std::size_t fileSize, mendora::IRecoveredMessageSink& next)
        : m_fileSize(fileSize), m_next(next)
    {
    }
    void AddRecoveredMessage(mendora::ExtractedMessage message) override
    {
        // A message never holds more than the file, but for the header that stands in the
        // place of a deleted message's lost first block.
        if (message.text.size() > m_fileSize + 512 || message.storedText.size() > m_fileSize)
            std::abort();
        m_next.AddRecoveredMessage(std::move(message));
    }
    void Flush() override { m_next.Flush(); }
    std::vector<bool> ListedMessages() override { return m_next.ListedMessages(); }
    void AfterEarlierMessages(std::function<void()> deliver) override
    {
        m_next.AfterEarlierMessages(std::move(deliver));
    }

private:
    std::size_t m_fileSize;
    mendora::IRecoveredMessageSink& m_next;
};

} // namespace

// The catalogue parses on a thread of its own; GMime starts first, on the main thread.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mendora::InitMimeService();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mendora::fuzz::CMemoryMailbox mailbox(data, size);
    if (!mailbox.Ok())
        return 0;
    mendora::CDbxRecovery engine;
    mendora::CCatalogue catalogue;
    mendora::fuzz::CCheckingObserver observer;
    {
        mendora::CCatalogueSink catalogueSink(catalogue, 1);
        CCheckingSink sink(size, catalogueSink);
        if (!engine.Run(mailbox.Path(), observer, sink))
            std::abort();
    }
    const std::string last = observer.Last();
    if (last != mendora::texts::kRepairingDone && last != mendora::texts::kUserAborted)
        std::abort();
    mendora::CDbxRecovery::CCopyContext context;
    catalogue.ForEachRow([&](const mendora::RecoveredMessage& row) {
        std::string text;
        if (!engine.ExtractMessageToBuffer(row.firstBlock, text) || text.size() > size)
            std::abort();
        if (!engine.CopyMessageText(row.firstBlock, mendora::TextForm::Repaired, context, text) &&
            row.foundBy == mendora::FoundBy::Deep)
            std::abort();
        if (text.size() > size + 512)
            std::abort();
    });
    return 0;
}
