#pragma once
// What the settings dialog shows of the pending settings, and how its texts
// and choices become settings again on Apply, without widgets.
//
// Shown: numbers as their shortest decimal text; a check box is checked and
// the second option chosen only for a stored 1 (any other stored value shows
// unchecked or as the first option, and is stored as shown only when Apply
// runs); the common password box empty, whatever is stored.
// Taken back: Port, DiaryKeep and KeepAliveMax as the numeric prefix of their
// texts rounded to 32 bits, MaxTime, DiaryLimit and KeepAliveTime as the
// numeric prefix (out of
// range, the next load gives their defaults), other texts as typed;
// MaxConnect must be a whole number, or nothing is taken; an empty password
// box keeps the stored password.
//
// Refused before anything is stored (refusalOf): a connection count that is
// not a whole number, a port outside 1..65535, a login granted only to
// operators while there is none (the next start would lock everyone out),
// and a site opened to everyone with the common account while its password
// is still the default one the help pages print.
#include <QString>

#include <cstddef>
#include <optional>

#include "ServerSettings.h"

namespace nimbra::console {

struct SetupValues {
    QString maxConnect;
    QString maxTime;
    bool keepAlive = false;
    QString keepAliveTime;
    QString keepAliveMax;
    QString serverName;
    QString rootPath;
    QString port;
    QString serverUrl;
    bool autoStart = false;
    bool useDiary = false;
    int diaryFormat = 0;  // ComDiary: DiaryFormat
    QString diaryLimit;
    QString diaryKeep;
    bool dataScan = false;
    int loginOption = 0;  // OptLogin: NeedLogin
    bool needAuth = false;
    int authOption = 0;  // OptAuth: AllAuth
    QString authName;
    QString authPass;  // a new password, or empty to keep the stored one
};

SetupValues shownValues(const PendingSettings& pending);

// What the dialog knows besides its boxes.
struct SetupContext {
    size_t operatorCount = 0;
    bool commonPasswordIsDefault = false;  // the stored AuthPass (isDefaultAuthPass)
};

// The box a refusal concerns, so the dialog can show it.
enum class SetupField { MaxConnect, Port, Operators, CommonPassword };

struct SetupRefusal {
    SetupField field;
    QString text;  // the warning, in the dialog's words
};

std::optional<SetupRefusal> refusalOf(const SetupValues& values, const SetupContext& context);

// The warning for a MaxConnect text that is not a whole number, naming the
// box by the words around it.
QString maxConnectRefusal(const QString& text);

// Puts the values into pending. False with *refusal (the warning's text)
// when a text cannot be taken; pending is then left as it was.
bool takeValues(const SetupValues& values, PendingSettings& pending, QString* refusal);

}  // namespace nimbra::console
