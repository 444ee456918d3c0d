/*
 * Turns a command line into a detached process: the line is split into words, the first word is
 * resolved to a program path, and the rest become its arguments. Every failure is reported as text
 * through the optional error pointer. systemProgramStarter hands out this function itself, so
 * callers can hold it as a ProgramStarter.
 */
#include "ProgramStarter.h"

#include <QProcess>
#include <QStringList>

#include "Command.h"
#include "Diagnostics.h"
#include "Paths.h"

namespace nimbra::console {

namespace {

bool startDetached(const QString& commandLine, QString* error)
{
    const std::vector<std::string> words = platform::splitCommand(commandLine.toStdString());
    // Every failure path goes through fail, so the error is written only when the caller gave a
    // pointer, and the result is always false.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (words.empty())
        return fail(QStringLiteral("命令行“%1”中没有程序（引号没有配对？）").arg(commandLine));
    std::error_code ec;
    const auto program = platform::resolveProgram(words.front(), ec);
    if (!program)
        return fail(QStringLiteral("找不到程序 %1：%2")
                        .arg(QString::fromStdString(words.front()),
                             QString::fromStdString(platform::systemReason(ec.value()))));
    QStringList arguments;
    for (size_t i = 1; i < words.size(); ++i)
        arguments.append(QString::fromStdString(words[i]));
    QProcess process;
    process.setProgram(QString::fromStdString(*program));
    process.setArguments(arguments);
    // Standard input comes from the null device, so the started program never reads the console's
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    // In its own folder, as the server starts a driver.
    process.setWorkingDirectory(QString::fromStdString(platform::parentFolder(*program)));
    if (!process.startDetached())
        return fail(QStringLiteral("无法启动程序 %1：%2").arg(QString::fromStdString(*program), process.errorString()));
    return true;
}

}  // namespace

ProgramStarter systemProgramStarter() { return startDetached; }

}  // namespace nimbra::console
