// What the text repair tests share: spans, a realistic Outlook Express header, the damage a
// deletion does, and the repair with the checks every repair must pass.
#pragma once

#include "dbx/repair/TextRepair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mendora::repairtest {

using Kind = LostSpan::Kind;

inline constexpr std::size_t kBlock = 512;
inline const std::string kBoundary = "----=_NextPart_000_0005_01C329B8.21F3F540";

inline LostSpan Word(std::size_t at, std::size_t length = 4)
{
    return {Kind::PointerWord, at, length};
}

inline LostSpan Lost(std::size_t at)
{
    return {Kind::LostBlock, at, kBlock};
}

inline const std::string kHeader =
    "Received: from mail.example.net by mx.example.org with SMTP id 4F2A1;\r\n"
    "\tTue, 3 Jun 2003 10:00:05 +0200\r\n"
    "Return-Path: <anna.berg@example.net>\r\n"
    "From: \"Anna Berg\" <anna.berg@example.net>\r\n"
    "To: \"Peter Lund\" <peter@example.org>\r\n"
    "Subject: Photos from the harbour\r\n"
    "Date: Tue, 3 Jun 2003 10:00:00 +0200\r\n"
    "Message-ID: <000801c329a7$5e6b2d40$0200a8c0@anna>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"" +
    kBoundary +
    "\"\r\n"
    "X-Priority: 3\r\n"
    "X-MSMail-Priority: Normal\r\n"
    "X-Mailer: Microsoft Outlook Express 6.00.2800.1158\r\n"
    "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2800.1165\r\n"
    "\r\n";

// What a deletion leaves in the spans: pointer words (previous-block offsets, zeros in the first
// block) and, in a lost block, another message's text.
inline void Damage(std::string& text, const std::vector<LostSpan>& spans)
{
    const std::string foreign =
        "Content-Type: text/html;\r\n\tcharset=\"us-ascii\"\r\n\r\n<html><body>"
        "<p>Lunch &amp; a walk?</p>=20\r\n</body></html>\r\n";
    for (const LostSpan& s : spans) {
        for (std::size_t i = 0; i < s.length; ++i) {
            char c = 0;
            if (s.kind == Kind::LostBlock)
                c = foreign[i % foreign.size()];
            else if (s.at > 0)
                c = "\xF0\x0D\x0A\x00"[i % 4];
            text[s.at + i] = c;
        }
    }
}

// Damages original in the spans, repairs it, and checks that every byte outside the spans is
// unchanged at its place and that every span keeps its length but a pointer word at the very end.
inline std::string Repair(const std::string& original, const std::vector<LostSpan>& spans,
                   bool pieceStart = false)
{
    std::string damaged = original;
    Damage(damaged, spans);
    const std::string out = RepairLostSpans(damaged, spans, pieceStart);
    const bool finalWord = !spans.empty() && spans.back().kind == Kind::PointerWord &&
                           spans.back().at + spans.back().length == original.size();
    if (finalWord) {
        EXPECT_GE(out.size(), spans.back().at);
        EXPECT_LE(out.size(), spans.back().at + 4);
    } else {
        EXPECT_EQ(out.size(), original.size());
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::min(out.size(), original.size()); ++i) {
        while (next < spans.size() && spans[next].at + spans[next].length <= i)
            ++next;
        const bool inSpan = next < spans.size() && spans[next].at <= i;
        if (!inSpan && out[i] != original[i]) {
            ADD_FAILURE() << "byte " << i << " outside the spans changed";
            break;
        }
    }
    return out;
}

// A header that reaches the second block, which starts at the '|' of `around` (the header's
// last lines, its blank line and what follows): a References field before them is sized for that.
inline std::string HeaderWithBlockStartAt(const std::string& around)
{
    const std::string before = kHeader.substr(0, kHeader.find("Subject:"));
    const std::string lead = around.substr(0, around.find('|'));
    const std::string tail = around.substr(around.find('|') + 1);
    const std::size_t frame = std::string("References: <@anna>\r\n").size();
    if (before.size() + frame + lead.size() >= kBlock) {
        ADD_FAILURE() << "cannot place the block start";
        return {};
    }
    const std::string refs = "References: <" +
                             std::string(kBlock - before.size() - frame - lead.size(), 'a') +
                             "@anna>\r\n";
    return before + refs + lead + tail + "Hello Peter,\r\nthe photos follow.\r\n";
}

} // namespace mendora::repairtest
