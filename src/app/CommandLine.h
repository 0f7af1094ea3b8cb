// The desktop program's command line: mendora [PATH], and --help and --version. PATH is a
// mailbox, a store folder or any other file; the program opens it as if the user had picked it
// and pressed Scan. It is made absolute here, against the folder the program was started in, so
// that it means the same when it is handed to an instance already running elsewhere.
#pragma once

#include <QString>
#include <QStringList>

namespace mendora {

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };
    Action action = Action::Run;
    QString path; // Run: the absolute path, empty when none was given
    QString text; // ShowHelp, ShowVersion: what to print; Refuse: why, to print on stderr
};

// args as QCoreApplication::arguments() gives them, the program first. It needs no application
// object: --help and --version are answered before there is one, so that they work on a terminal
// without a display; the rest is read again once the application has taken Qt's own options
// (-platform and the like) off the line.
CommandLine ParseCommandLine(const QStringList& args);

} // namespace mendora
