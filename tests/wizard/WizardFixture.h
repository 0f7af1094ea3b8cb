// What the wizard's tests share: private settings, a start folder (the program's pages are read
// from there) and a work folder; the file and folder pickers answered from the test's fields;
// every message box answered and noted; a scan as a user starts it; and the command line to
// compare the program's output with.
#pragma once

#include "TestSupport.h"

#include "app/MainFrame.h"
#include "msgbox/StyledMessageBox.h"
#include "wizard/PickFileDialog.h"
#include "wizard/ViewBottom.h"
#include "wizard/WizardStep.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mendora::testing {

constexpr int kRunTimeoutMs = 60000;

struct ShownBox {
    QString text;
    std::uint32_t style = 0;
};

// The base of a wizard test class (after QObject): call SetUpCase from initTestCase, SetUp from
// init and TearDown from cleanup.
class CWizardFixture {
protected:
    // False when a folder could not be made.
    bool SetUpCase()
    {
        if (!m_settingsDir.isValid() || !m_startDir.isValid() || !m_work.isValid())
            return false;
        UsePrivateSettings(m_settingsDir);
        m_oldCurrent = QDir::currentPath();
        CMainFrame::SetProcessTerminator([](int) {});
        SetFilePicker([this](QWidget*) {
            ++m_filePicks;
            return m_pickedFile;
        });
        SetFolderPicker([this](QWidget*) { return m_pickedFolder; });
        return true;
    }

    // A question is answered with m_nextAnswer, a notice with OK; each box shown is noted, and
    // m_duringBox runs (once) while the first is up.
    void SetUp()
    {
        ClearSettings();
        QDir::setCurrent(m_startDir.path());
        m_boxes.clear();
        m_nextAnswer = IdYes;
        m_duringBox = nullptr;
        m_filePicks = 0;
        m_pickedFile.reset();
        m_pickedFolder.reset();
        m_answerer = std::make_unique<CScopedMessageBoxAnswerer>([this](CStyledMessageDialog& box) {
            m_boxes.append({box.Params().text, box.Params().style});
            if (m_duringBox)
                std::exchange(m_duringBox, nullptr)();
            return (box.Params().style & MbTypeMask) == MbOk ? int(IdOk) : m_nextAnswer;
        });
    }

    void TearDown()
    {
        m_answerer.reset();
        QDir::setCurrent(m_oldCurrent);
    }

    // Types path into the first page and presses Scan; true once the run has ended and the strip
    // has put its progress bar away.
    static bool ScanTo(CMainFrame& frame, const QString& path)
    {
        CViewBottom* pane = frame.ViewBottom();
        pane->findChild<QLineEdit*>(QStringLiteral("PathBox"))->setText(path);
        pane->Next();
        if (frame.Step() != StepScan)
            return false;
        return QTest::qWaitFor([&] { return !pane->IsRunning(); }, kRunTimeoutMs) &&
               QTest::qWaitFor([&] { return pane->findChild<QWidget*>(QStringLiteral("ProgressBar"))->isHidden(); });
    }

    QTemporaryDir m_settingsDir;
    QTemporaryDir m_startDir;
    QTemporaryDir m_work;
    QString m_oldCurrent;
    std::unique_ptr<CScopedMessageBoxAnswerer> m_answerer;
    QList<ShownBox> m_boxes;
    int m_nextAnswer = IdYes;
    std::function<void()> m_duringBox;
    int m_filePicks = 0;
    std::optional<QString> m_pickedFile;
    std::optional<QString> m_pickedFolder;
};

// Every file and folder below dir by its path there (a folder's ends in '/'), with its bytes.
inline QMap<QString, QByteArray> FilesIn(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        QFile f(path);
        if (QFileInfo(path).isDir())
            files.insert(name + QLatin1Char('/'), QByteArray());
        else if (f.open(QIODevice::ReadOnly))
            files.insert(name, f.readAll());
    }
    return files;
}

#ifdef MENDORA_CLI
// Runs mendora-cli; its standard output, or nothing when it does not end with status 0.
inline std::optional<QString> Cli(const QStringList& args)
{
    QProcess cli;
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(MENDORA_CLI), args);
    if (!cli.waitForFinished(kRunTimeoutMs) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(cli.readAllStandardOutput());
}
#endif

} // namespace mendora::testing
