#pragma once
// The console speaks Chinese throughout, Qt's own texts too: the buttons of
// message boxes and dialogs ("确定", "取消", "是", "否"), the folder chooser,
// the menus of text boxes. Those come from Qt's translations as Debian
// ships them (qt6-translations-l10n).
class QCoreApplication;

namespace nimbra::console {

// Installs Qt's Chinese translations on app. False when they are not
// installed (Qt's texts then stay in English; nothing else changes).
bool installQtChinese(QCoreApplication& app);

}  // namespace nimbra::console
