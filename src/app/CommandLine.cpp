/*
 * Turns the program's argument list into one CommandLine record with QCommandLineParser. Help and
 * version requests are answered first with the text to print; a parse error or more than one path
 * becomes a refusal with its reason; otherwise the record says Run, with at most one path made
 * absolute. Each case returns at once, so the order of the checks decides which one wins.
 */
#include "app/CommandLine.h"

#include "app/AboutDialog.h"
#include "msgbox/StyledMessageBox.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace mendora {

CommandLine ParseCommandLine(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1: recovers e-mail from Outlook Express mailbox files (.dbx).").arg(ProductName()));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("A mailbox, a store folder or any other file to scan at once. "
                                                "With the program already running, it scans it there."),
                                 QStringLiteral("[path]"));

    CommandLine line;
    const bool parsed = parser.parse(args);
    // Help and version win over anything else on the line (options of Qt's own included).
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.action = CommandLine::Action::ShowHelp;
        line.text = parser.helpText();
        // The usage line names the program by the name it was started with (the parser takes
        // the application's, which there may not be yet).
        const qsizetype options = line.text.indexOf(QStringLiteral(" [options]"));
        // The name is spliced in between the 7 characters of "Usage: " and " [options]". For
        // example, with args.first() "/opt/bin/mendora" the first line becomes "Usage: mendora
        // [options] [path]".
        if (!args.isEmpty() && line.text.startsWith(QStringLiteral("Usage: ")) && options > 0)
            line.text.replace(7, options - 7, QFileInfo(args.first()).fileName());
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::ShowVersion;
        line.text = QStringLiteral("%1 %2\n").arg(ProductName(), ProductVersion());
        return line;
    }
    // Parse errors are looked at only after help and version, so "--help --bogus" still prints the
    // help.
    if (!parsed) {
        line.action = CommandLine::Action::Refuse;
        line.text = parser.errorText();
        return line;
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 1) {
        line.action = CommandLine::Action::Refuse;
        line.text = QStringLiteral("Only one path can be opened at a time.");
        return line;
    }
    // An empty path argument leaves path empty, the same as giving none.
    if (!paths.isEmpty() && !paths.first().isEmpty())
        line.path = QFileInfo(paths.first()).absoluteFilePath();
    return line;
}

} // namespace mendora
