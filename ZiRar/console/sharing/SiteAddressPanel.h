#pragma once
// Where the other machines and phones of the network open the site, beside
// the main window's "localhost" link while the site runs: a QR code of the
// first LAN address (the one a phone on the home network reaches), that
// address as a link, and a menu of every LAN address, each a link. The
// addresses are read again whenever the kernel says they changed (a laptop
// moving between networks), never on a timer.
//
// The panel shows only while the site runs on a machine that has a LAN
// address; shownChanged tells the owner, which shows its own picture
// in its place otherwise.
#include <QWidget>

#include <vector>

#include "AddressWatch.h"
#include "LanAddresses.h"
#include "UrlOpener.h"

class QLabel;
class QMenu;
class QSocketNotifier;

namespace nimbra::console {

class ClickLabel;
class QrCodeView;

class SiteAddressPanel : public QWidget {
    Q_OBJECT

public:
    SiteAddressPanel(UrlOpener opener, QWidget* parent = nullptr);

    // The site runs (on port) or stopped.
    void showSite(bool running, int port);
    // What the panel offers now, first the QR code's.
    QStringList addresses() const;
    bool isShown() const { return m_shown; }
    // Reads the machine's addresses again (the kernel's events call it).
    void refresh();

    QrCodeView* ImaQrCode = nullptr;
    QLabel* LabQrCaption = nullptr;
    ClickLabel* LabLanUrl = nullptr;
    ClickLabel* LabMoreUrls = nullptr;
    QMenu* MnuLanUrls = nullptr;

signals:
    void shownChanged(bool shown);
    // What addresses() offers changed (the site started or stopped, the
    // machine's addresses changed).
    void addressesChanged(const QStringList& urls);

private:
    void showAddresses(const std::vector<platform::LanAddress>& addresses);
    void updateShown();

    UrlOpener m_opener;
    platform::AddressWatch m_watch;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<platform::LanAddress> m_addresses;
    bool m_running = false;
    bool m_shown = false;
    int m_port = 0;
};

// "192.168.1.20:8080", "[fd00::5]": an address as the panel writes it, the
// scheme and the final "/" left out.
QString shortSiteAddress(const QString& url);

}  // namespace nimbra::console
