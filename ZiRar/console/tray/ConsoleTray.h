#pragma once
// The notification-area item and its pop-up menu "弹出菜单": show/hide the
// window, start/stop the site, exit. The menu and its captions exist whether
// or not the desktop offers a tray (a second start of the program is then
// the way back to a hidden window); the icon is shown only where a tray is.
// The right button pops the menu up (the platform does it for the menu set
// here); a left click shows the window (faceWanted), as on every desktop.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace nimbra::console {

class ConsoleTray : public QObject {
    Q_OBJECT

public:
    explicit ConsoleTray(QObject* parent = nullptr);
    ~ConsoleTray() override;

    static QString tipFor(bool running);
    // What an activation of the icon asks for: the window for a left click
    // (a trigger) or a double click, nothing for the rest (the context
    // menu opens by itself).
    static bool wantsFace(QSystemTrayIcon::ActivationReason reason);

    // Adds the icon with the tip "Nimbra Services(关闭)" where a tray is.
    void add();
    // The unload's removal.
    void remove();
    bool isShown() const { return m_icon.isVisible(); }
    static bool isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    // The tip, the picture and "启动服务器"/"关闭服务器".
    void setRunning(bool running);
    // "显示主界面" while the window is out of sight, else "隐藏主界面".
    void setFaceHidden(bool hidden);
    // While the operator login waits, only "退出" may be used.
    void setLocked(bool locked);
    bool isLocked() const { return !Mnu_Popup_Start->isEnabled(); }

    QString toolTip() const { return m_icon.toolTip(); }
    QSystemTrayIcon& icon() { return m_icon; }
    QMenu* Mnu_Popup = nullptr;
    QAction* Mnu_Popup_ShowFace = nullptr;
    QAction* Mnu_Popup_Start = nullptr;
    QAction* Mnu_Popup_Close = nullptr;

signals:
    void faceWanted();

private:
    QSystemTrayIcon m_icon;
};

}  // namespace nimbra::console
