/*
 * Shows where other devices on the LAN can open the running site. showSite records the running
 * state and port, then refresh reads the machine's LAN addresses, or uses an empty list while
 * stopped. showAddresses turns them into URLs for the QR code, the short link and the menu, and
 * emits addressesChanged. A socket notifier on the address watch calls refresh when drain reports
 * a change, and updateShown hides the panel or shows it, emitting shownChanged only when
 * visibility flips.
 */
#include "SiteAddressPanel.h"

#include <QLabel>
#include <QMenu>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "ClickLabel.h"
#include "QrCodeView.h"

namespace nimbra::console {

namespace {

constexpr int kQrSide = 104;

QString siteUrl(const platform::LanAddress& address, int port)
{
    return QString::fromStdString(platform::siteAddress("http", address, port));
}

}  // namespace

QString shortSiteAddress(const QString& url)
{
    QString text = url;
    if (text.startsWith("http://"))
        text.remove(0, 7);
    if (text.endsWith('/'))
        text.chop(1);
    return text;
}

SiteAddressPanel::SiteAddressPanel(UrlOpener opener, QWidget* parent) : QWidget(parent), m_opener(std::move(opener))
{
    setObjectName("PanSiteAddresses");
    ImaQrCode = new QrCodeView(this);
    ImaQrCode->setObjectName("ImaQrCode");
    ImaQrCode->setFixedSize(kQrSide, kQrSide);
    LabQrCaption = new QLabel(QStringLiteral("用手机扫一扫，打开本站"), this);
    LabQrCaption->setObjectName("LabQrCaption");
    LabQrCaption->setAlignment(Qt::AlignCenter);
    LabQrCaption->setStyleSheet("color: #4a5a6a;");
    LabLanUrl = new ClickLabel(this);
    LabLanUrl->setObjectName("LabLanUrl");
    LabLanUrl->setAlignment(Qt::AlignCenter);
    LabLanUrl->setStyleSheet("color: #1f5fbf; text-decoration: underline;");
    LabMoreUrls = new ClickLabel(this);
    LabMoreUrls->setObjectName("LabMoreUrls");
    LabMoreUrls->setAlignment(Qt::AlignCenter);
    LabMoreUrls->setStyleSheet("color: #1f5fbf;");
    MnuLanUrls = new QMenu(this);
    MnuLanUrls->setObjectName("MnuLanUrls");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(ImaQrCode, 0, Qt::AlignHCenter);
    column->addWidget(LabQrCaption);
    column->addWidget(LabLanUrl);
    column->addWidget(LabMoreUrls);
    column->addStretch();

    // The link text is shortened, so the click opens the full URL kept in the tooltip.
    connect(LabLanUrl, &ClickLabel::clicked, this, [this] { m_opener(QUrl(LabLanUrl->toolTip())); });
    // Pops the menu up at the label's lower-left corner.
    connect(LabMoreUrls, &ClickLabel::clicked, this,
            [this] { MnuLanUrls->popup(LabMoreUrls->mapToGlobal(QPoint(0, LabMoreUrls->height()))); });
    // Each menu action carries its full URL in its data, set in showAddresses.
    connect(MnuLanUrls, &QMenu::triggered, this, [this](QAction* action) { m_opener(QUrl(action->data().toString())); });
    // Without a valid descriptor no notifier is made, and addresses are read again only when
    // showSite is called.
    if (m_watch.fd() >= 0) {
        m_notifier = new QSocketNotifier(m_watch.fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            if (m_watch.drain())
                refresh();
        });
    }
    // Starts hidden to match m_shown being false, so updateShown changes visibility only on a real
    // change.
    hide();
}

void SiteAddressPanel::showSite(bool running, int port)
{
    m_running = running;
    m_port = port;
    refresh();
}

void SiteAddressPanel::refresh()
{
    // While stopped, the empty list clears the QR code, the link and the menu, which hides the
    // panel.
    showAddresses(m_running ? platform::lanAddresses() : std::vector<platform::LanAddress>());
}

QStringList SiteAddressPanel::addresses() const
{
    QStringList urls;
    for (const platform::LanAddress& address : m_addresses)
        urls << siteUrl(address, m_port);
    return urls;
}

void SiteAddressPanel::showAddresses(const std::vector<platform::LanAddress>& addresses)
{
    m_addresses = addresses;
    const QStringList urls = this->addresses();
    // With no address, the QR code, link and tooltip all get an empty string.
    const QString first = urls.isEmpty() ? QString() : urls.first();
    ImaQrCode->setText(first);
    LabLanUrl->setText(shortSiteAddress(first));
    LabLanUrl->setToolTip(first);
    MnuLanUrls->clear();
    for (const QString& url : urls)
        MnuLanUrls->addAction(url)->setData(url);
    LabMoreUrls->setText(QStringLiteral("全部 %1 个局域网地址 ▾").arg(urls.size()));
    // The link to the full list is shown only when there is more than one address.
    LabMoreUrls->setVisible(urls.size() > 1);
    updateShown();
    // Emitted on every call, even when the list is unchanged.
    emit addressesChanged(urls);
}

void SiteAddressPanel::updateShown()
{
    const bool shown = m_running && !m_addresses.empty();
    // Signals only a change of visibility, not every refresh.
    if (shown == m_shown)
        return;
    m_shown = shown;
    setVisible(shown);
    emit shownChanged(shown);
}

}  // namespace nimbra::console
