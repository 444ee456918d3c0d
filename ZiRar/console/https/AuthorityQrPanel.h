#pragma once
// Beside the site's QR code on the main window, while HTTPS serves with the
// local authority's certificate: a QR code of the address that serves the
// authority's certificate over plain HTTP (a phone fetches it there before
// it trusts anything), with what to do and the address as a link.
#include <QStringList>
#include <QWidget>

#include "UrlOpener.h"

class QLabel;

namespace nimbra::console {

class ClickLabel;
class QrCodeView;

class AuthorityQrPanel : public QWidget {
    Q_OBJECT

public:
    explicit AuthorityQrPanel(UrlOpener opener, QWidget* parent = nullptr);

    // The site's LAN addresses ("http://192.168.1.20:8080/", the QR code's
    // first), as the site's own panel offers them.
    void setSiteAddresses(const QStringList& siteUrls);
    // HTTPS listens with the local authority's certificate.
    void setOffered(bool offered);
    // The certificate's address the code holds; "" while none is offered.
    QString certificateUrl() const;

    QrCodeView* ImaCaQrCode = nullptr;
    QLabel* LabCaCaption = nullptr;
    ClickLabel* LabCaUrl = nullptr;

private:
    void refresh();

    UrlOpener m_opener;
    QStringList m_siteUrls;
    bool m_offered = false;
};

}  // namespace nimbra::console
