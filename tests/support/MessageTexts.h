// Message texts for the mailbox builder: realistic mail of two kinds, drawn from a generator so
// that the same seed always gives the same texts, byte for byte.
//
// MakeMessageText writes the plain kind the tests have always used; MakeOutlookExpress6Text writes
// mail as Outlook Express 6 wrote it: folded Received and address lines, names and subjects in
// encoded words, X-Priority, X-MSMail-Priority, X-Mailer and X-MimeOLE after the top content
// type, quoted-printable text, multipart/alternative, related with inline images, and mixed
// around alternative with attachments.
#pragma once

#include <random>
#include <string>

namespace mendora::test {

// A realistic message text (headers, optional multipart with a base64 attachment), CR LF.
std::string MakeMessageText(std::mt19937& rng, unsigned index);

// The line a message's header opens with.
enum class FirstHeaderLine {
    Received,   // mail that came in, as MakeMessageText writes it
    ReturnPath, // a Return-Path line before the Received line
    From,       // mail the client sent itself: From first and no Received line
};
// The same message as MakeMessageText draws from rng, opened by the given line; for Received it
// is MakeMessageText's text itself.
std::string MakeMessageText(std::mt19937& rng, unsigned index, FirstHeaderLine first);

// A message as Outlook Express 6 wrote it (see above), CR LF.
std::string MakeOutlookExpress6Text(std::mt19937& rng, unsigned index);

// Which of the two kinds of mail a mix is made of.
enum class MailStyle { Plain, OutlookExpress6 };

} // namespace mendora::test
