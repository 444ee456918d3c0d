/*
 * Shows a QR code and a clickable link for the address of the site's certificate, built from the
 * first site address. setSiteAddresses and setOffered each store their input and call refresh.
 * refresh recomputes the address and hides the panel whenever the address is empty.
 */
#include "AuthorityQrPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <string>

#include "ClickLabel.h"
#include "HttpsRoutes.h"
#include "QrCodeView.h"

namespace nimbra::console {

namespace {

constexpr int kQrSide = 80;

}  // namespace

AuthorityQrPanel::AuthorityQrPanel(UrlOpener opener, QWidget* parent) : QWidget(parent), m_opener(std::move(opener))
{
    setObjectName("PanAuthority");
    ImaCaQrCode = new QrCodeView(this);
    ImaCaQrCode->setObjectName("ImaCaQrCode");
    // Fixed at 80 by 80 pixels.
    ImaCaQrCode->setFixedSize(kQrSide, kQrSide);
    LabCaCaption = new QLabel(QStringLiteral("用手机扫一扫，安装本站的证书，\n手机就能信任本站的 HTTPS 地址。"), this);
    LabCaCaption->setObjectName("LabCaCaption");
    LabCaCaption->setStyleSheet("color: #4a5a6a;");
    LabCaUrl = new ClickLabel(this);
    LabCaUrl->setObjectName("LabCaUrl");
    LabCaUrl->setStyleSheet("color: #1f5fbf; text-decoration: underline;");

    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addStretch();
    words->addWidget(LabCaCaption);
    words->addWidget(LabCaUrl);
    words->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(ImaCaQrCode, 0, Qt::AlignVCenter);
    row->addLayout(words, 1);

    // The address is recomputed at click time, so the link opens what is shown now.
    connect(LabCaUrl, &ClickLabel::clicked, this, [this] { m_opener(QUrl(certificateUrl())); });
    // Hidden until refresh finds an address.
    hide();
}

void AuthorityQrPanel::setSiteAddresses(const QStringList& siteUrls)
{
    m_siteUrls = siteUrls;
    refresh();
}

void AuthorityQrPanel::setOffered(bool offered)
{
    m_offered = offered;
    refresh();
}

QString AuthorityQrPanel::certificateUrl() const
{
    if (!m_offered || m_siteUrls.isEmpty())
        return {};
    // Site addresses end in "/"; the certificate's path starts with one.
    QString url = m_siteUrls.first();
    url.chop(1);
    return url + QString::fromUtf8(tls::kAuthorityUrl.data(), static_cast<int>(tls::kAuthorityUrl.size()));
}

void AuthorityQrPanel::refresh()
{
    const QString url = certificateUrl();
    ImaCaQrCode->setText(url);
    setTextIfChanged(LabCaUrl, url);
    LabCaUrl->setToolTip(url);
    // The address is empty when not offered or when there is no site address; the code and link
    // are then cleared and the panel hidden.
    setVisible(!url.isEmpty());
}

}  // namespace nimbra::console
