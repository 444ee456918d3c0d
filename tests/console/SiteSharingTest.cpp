/*
 * Drives the main window and the settings dialog against a host that is built only when first
 * asked for. The window is built with a URL opener that records into m_opened, so the tests check
 * clicks on addresses without a browser. The expected addresses come from lanAddresses rendered
 * with siteAddress on the fixture port. The tests that need one skip when the machine has none.
 * HTTPS settings are stored before startShown makes the host. The settings tests check stored
 * settings and the upload run list after apply and after reject.
 */
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QtTest>

#include "AuthorityQrPanel.h"
#include "CertificateMaker.h"
#include "CertificateNames.h"
#include "ClickLabel.h"
#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "RunList.h"
#include "LanAddresses.h"
#include "LocalAuthority.h"
#include "MessageBox.h"
#include "QrCodeView.h"
#include "QrMatrix.h"
#include "SiteAddressPanel.h"
#include "frmMain.h"
#include "frmSetup.h"

using nimbra::console::AuthorityQrPanel;
using nimbra::console::ClickLabel;
using nimbra::console::ConsoleHost;
using nimbra::console::frmMain;
using nimbra::console::FolderDialog;
using nimbra::console::frmSetup;
using nimbra::console::MessageBox;
using nimbra::console::QrCodeView;
using nimbra::console::SiteAddressPanel;
using namespace nimbra::testing;

// The main window's LAN addresses and QR code (and, with HTTPS, its address
// and the QR code of the local authority's certificate), and the settings
// dialog's tab "共享", over a real host serving on a free port.
class SiteSharingTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init, so each test starts from its own program folder, site root and port.
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmMain> m_window;
    // Every URL the window asks to open, in order; cleared in init.
    QList<QUrl> m_opened;

    // Built on the first call, so a test can store settings such as UseHttps or HttpsCert before
    // the host exists and starts up.
    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            m_host->startUp();
        }
        return *m_host;
    }
    // The window is built from host(), so asking for the window also makes and starts the host.
    frmMain& window()
    {
        if (!m_window)
            m_window = std::make_unique<frmMain>(host(), [this](const QUrl& url) { m_opened.append(url); });
        return *m_window;
    }
    template <typename T>
    T* child(const char* name) { return findNamed<T>(window(), name); }
    // What the machine offers, as the panel should show it.
    QStringList expectedAddresses()
    {
        // One http URL per LAN address, kept in lanAddresses order. Tests rely on that order: the
        // QR code and the short label show the first entry.
        QStringList urls;
        for (const platform::LanAddress& a : platform::lanAddresses())
            urls << QString::fromStdString(platform::siteAddress("http", a, m_fixture->port));
        return urls;
    }
    // HTTPS on a free port; returns it.
    int useHttps()
    {
        // A port free at this moment, stored along with UseHttps and returned so the shown HTTPS
        // address can be compared with it.
        const int httpsPort = freePort();
        m_fixture->storeSetting("UseHttps", "1");
        m_fixture->storeSetting("HttpsPort", std::to_string(httpsPort));
        return httpsPort;
    }
    // The window is loaded and exposed before the site starts, so the panels are seen reacting to
    // the start.
    void startShown()
    {
        window().load(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QVERIFY(host().start());
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<ConsoleFixture>();
        m_opened.clear();
        MessageBox::forget();
    }
    void cleanup()
    {
        // The window was built from the host, so it goes first; the host goes before the fixture
        // whose folder it was made for.
        m_window.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // With LAN addresses the panel replaces the globe image ImaSite. The QR code and the short
    // label show the first address. LabMoreUrls shows only when there is more than one: one
    // address hides it, two show it.
    void theRunningSiteShowsEveryLanAddressAndAQrCodeOfTheFirst()
    {
        const QStringList expected = expectedAddresses();
        if (expected.isEmpty())
            QSKIP("this machine has no LAN address to show");
        startShown();
        auto* panel = child<SiteAddressPanel>("PanSiteAddresses");
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(!child<QLabel>("ImaSite")->isVisible());
        QCOMPARE(panel->addresses(), expected);
        // The first expected address is built from the first LAN address, so the panel keeps the
        // machine's order.
        QVERIFY(expected.first().startsWith("http://" + QString::fromStdString(
                                                            platform::lanAddresses().front().text)));
        QCOMPARE(child<QrCodeView>("ImaQrCode")->text(), expected.first());
        QVERIFY(child<QrCodeView>("ImaQrCode")->hasCode());
        QCOMPARE(child<QLabel>("LabLanUrl")->text(), nimbra::console::shortSiteAddress(expected.first()));
        // localhost keeps its own line beside them.
        QVERIFY(child<QLabel>("LabUrl")->text().startsWith("http://"));
        QCOMPARE(child<QLabel>("LabMoreUrls")->isVisible(), expected.size() > 1);

        // Clicking the label opens the first address. The menu holds one action per address, and
        // its last action opens the last one.
        QTest::mouseClick(child<ClickLabel>("LabLanUrl"), Qt::LeftButton);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(expected.first())});
        QMenu* menu = child<QMenu>("MnuLanUrls");
        QCOMPARE(menu->actions().size(), expected.size());
        menu->actions().last()->trigger();
        QCOMPARE(m_opened.last(), QUrl(expected.last()));
    }

    // Each text is encoded, saved as a PNG and read back with zbarimg, which must return it
    // unchanged. The cases cover a port, bracketed IPv6, the highest port, and the longest IPv6
    // form with a percent-encoded path.
    void theQrCodeReadsBackAsTheAddress()
    {
        const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
        if (zbarimg.isEmpty())
            QSKIP("zbar-tools is not installed (tools/install-deps.sh test)");
        // Site addresses are ASCII (zbar reads other bytes as Shift JIS).
        const QStringList texts = {"http://192.168.1.20:8080/", "http://[fd00::5]/", "http://10.0.0.7:65535/",
                                   "http://[2001:db8:1234:5678:9abc:def0:1234:5678]:8080/%E5%85%B1%E4%BA%AB/"};
        for (const QString& text : texts) {
            QrCodeView view;
            view.setText(text);
            QVERIFY(view.hasCode());
            // The same file is overwritten for every text.
            const QString file = QString::fromStdString(m_fixture->env.path("qr.png"));
            QVERIFY(view.image(4).save(file));
            QProcess zbar;
            zbar.start(zbarimg, {"--raw", "-q", file});
            QVERIFY(zbar.waitForFinished(30000));
            QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
        }
        // 8000 bytes exceed what any QR code version can hold, so encodeQr gives no value.
        QVERIFY(!nimbra::console::encodeQr(std::string(8000, 'x')).has_value());
    }

    void httpsShowsItsAddressAndAQrCodeOfTheAuthoritysCertificate()
    {
        const QStringList expected = expectedAddresses();
        if (expected.isEmpty())
            QSKIP("this machine has no LAN address to show");
        const int httpsPort = useHttps();
        startShown();
        auto* address = child<ClickLabel>("LabHttpsUrl");
        QTRY_VERIFY(address->isVisible());
        QString https = QString::fromStdString(host().status().url);
        https.replace(0, 4, "https");
        QCOMPARE(address->text(), https + ':' + QString::number(httpsPort));
        QVERIFY(child<QLabel>("LabHttpsCaption")->isVisible());

        auto* authority = child<AuthorityQrPanel>("PanAuthority");
        QTRY_VERIFY(authority->isVisible());
        // Each expected address ends with a slash, so the certificate's file name is appended
        // directly.
        const QString certificateUrl = expected.first() + "nimbra-ca.crt";
        QCOMPARE(child<QrCodeView>("ImaCaQrCode")->text(), certificateUrl);
        QVERIFY(child<QrCodeView>("ImaCaQrCode")->hasCode());
        QTest::mouseClick(child<ClickLabel>("LabCaUrl"), Qt::LeftButton);
        QCOMPARE(m_opened.last(), QUrl(certificateUrl));
        // The certificate is fetched over the plain HTTP port and must answer 200 with a PEM body.
        const std::string answer = httpGet(m_fixture->port, "/nimbra-ca.crt");
        QVERIFY2(answer.starts_with("HTTP/1.1 200") && answer.find("BEGIN CERTIFICATE") != std::string::npos,
                 answer.c_str());

        // Stopping the site hides both the authority panel and the HTTPS address.
        host().stop();
        QTRY_VERIFY(!authority->isVisible());
        QVERIFY(!address->isVisible());
    }

    // The server pair comes from an authority in another folder, and HttpsCert and HttpsKey point
    // at it. HTTPS still shows its address, but the authority panel stays hidden with no
    // certificate URL.
    void theAdministratorsCertificateShowsTheHttpsAddressButNoAuthoritysCode()
    {
        if (expectedAddresses().isEmpty())
            QSKIP("this machine has no LAN address to show");
        // A pair made elsewhere, as another installation's authority issues it.
        const std::string elsewhere = m_fixture->env.path("elsewhere/");
        const std::time_t now = std::time(nullptr);
        std::string error;
        auto other = nimbra::tls::LocalAuthority::openOrCreate(
            elsewhere, nimbra::tls::authorityNameFor("ana", "box", now), now, &error);
        QVERIFY2(other, error.c_str());
        QVERIFY2(other->serverCredential(nimbra::tls::namesForMachine("box", {}), "box", now, &error), error.c_str());
        useHttps();
        m_fixture->storeSetting("HttpsCert", elsewhere + std::string(nimbra::tls::kServerCertificateFile));
        m_fixture->storeSetting("HttpsKey", elsewhere + std::string(nimbra::tls::kServerKeyFile));
        startShown();
        QTRY_VERIFY(child<ClickLabel>("LabHttpsUrl")->isVisible());
        QVERIFY(!child<AuthorityQrPanel>("PanAuthority")->isVisible());
        QVERIFY(child<AuthorityQrPanel>("PanAuthority")->certificateUrl().isEmpty());
    }

    // Stopping the site hides the address panel and brings back the globe image.
    void aStoppedSiteShowsTheGlobeAgain()
    {
        if (expectedAddresses().isEmpty())
            QSKIP("this machine has no LAN address to show");
        startShown();
        auto* panel = child<SiteAddressPanel>("PanSiteAddresses");
        QTRY_VERIFY(panel->isVisible());
        host().stop();
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(child<QLabel>("ImaSite")->isVisible());
    }

    // Each pass opens a new dialog that reads the stored value. The first pass starts unchecked,
    // because "0" is stored, and must store "1". The second pass starts checked and must store "0"
    // again.
    void theSharingTabStoresListFolders()
    {
        m_fixture->storeSetting("ListFolders", "0");
        for (const bool on : {true, false}) {
            frmSetup setup(host());
            setup.show();
            auto* box = findNamed<QCheckBox>(setup, "ChkListFolders");
            QCOMPARE(box->isChecked(), !on);
            auto* tabs = findNamed<QTabWidget>(setup, "TabSetup");
            // The sharing tab is made current so the box is shown and can take the click.
            tabs->setCurrentWidget(findNamed<QWidget>(setup, "TabSharing"));
            // Clicks six pixels in, at half height, so the click lands on the check indicator.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            QCOMPARE(box->isChecked(), on);
            QVERIFY(setup.apply());
            QCOMPARE(m_fixture->storedSetting("ListFolders"), std::string(on ? "1" : "0"));
        }
    }

    // Folders are added with the folder chooser, only inside the document
    // root; OK writes the list and the limit, Cancel leaves both as they were.
    void theSharingTabKeepsTheUploadFoldersAndTheLimit()
    {
        // The upload list lives under the program folder, not the site root, and must not exist
        // before the dialog writes it.
        const std::string list = m_fixture->app + "Sharing/Upload.run";
        const QString root = QString::fromStdString(m_fixture->site);
        QDir(root).mkpath("photos");
        QDir(root).mkpath("inbox");
        QVERIFY(!QFile::exists(QString::fromStdString(list)));
        MessageBox::forget();
        {
            frmSetup setup(host());
            setup.show();
            auto* folders = findNamed<QListWidget>(setup, "LstUploadFolders");
            auto* add = findNamed<QPushButton>(setup, "CmdAddUpload");
            QCOMPARE(folders->count(), 0);
            // Four choices go through the folder chooser. photos is inside the root and is added.
            // /tmp is outside and raises one warning, answered Ok, but is not added. inbox/ is
            // added, and the empty choice adds nothing, leaving two rows.
            for (const QString& chosen : {root + "/photos", QStringLiteral("/tmp"), root + "/inbox/", QString()}) {
                if (chosen == "/tmp")
                    MessageBox::setNextAnswer(QMessageBox::Ok);
                FolderDialog::setNextFolder(chosen);
                add->click();
            }
            QCOMPARE(MessageBox::shownCount(), 1);  // /tmp is outside the root
            QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
            QCOMPARE(folders->count(), 2);
            // Removing row 0 (photos) and adding it again puts it last. The stored list is
            // therefore inbox then photos, each with one trailing slash whether or not the choice
            // had one.
            folders->setCurrentRow(0);
            findNamed<QPushButton>(setup, "CmdRemoveUpload")->click();
            FolderDialog::setNextFolder(root + "/photos");
            add->click();
            findNamed<QSpinBox>(setup, "TxtUploadLimit")->setValue(100);
            QVERIFY(setup.apply());
        }
        const std::vector<std::string> stored = {m_fixture->site + "/inbox/", m_fixture->site + "/photos/"};
        QCOMPARE(nimbra::readRunList(list).value_or(std::vector<std::string>()), stored);
        QCOMPARE(m_fixture->storedSetting("UploadLimit"), std::string("100"));
        {
            frmSetup setup(host());
            setup.show();
            auto* folders = findNamed<QListWidget>(setup, "LstUploadFolders");
            QCOMPARE(folders->count(), 2);
            QCOMPARE(findNamed<QSpinBox>(setup, "TxtUploadLimit")->value(), 100);
            folders->setCurrentRow(0);
            findNamed<QPushButton>(setup, "CmdRemoveUpload")->click();
            setup.reject();
        }
        QCOMPARE(nimbra::readRunList(list).value_or(std::vector<std::string>()), stored);
    }
};

NIMBRA_CONSOLE_TEST_MAIN(SiteSharingTest)
#include "SiteSharingTest.moc"
