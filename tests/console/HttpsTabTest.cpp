/*
 * Tests the settings dialog's HTTPS tab end to end over a real ConsoleHost and store. It also
 * covers the trust dialog and the widget-free functions that convert the tab's values. Each test
 * gets a fresh ConsoleFixture in init, while host() and dialog() create the host and dialog lazily
 * on first use, so a test that never touches the dialog never starts a host. MessageBox and
 * FileDialog answers are queued before the click that opens them, so no box waits for input. init
 * forgets the previous answers, and cleanup destroys the objects in reverse order of creation.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "FileDialog.h"
#include "HttpsSetup.h"
#include "HttpsTab.h"
#include "HttpsTexts.h"
#include "HttpsValues.h"
#include "LocalAuthority.h"
#include "MessageBox.h"
#include "frmSetup.h"
#include "frmTrust.h"

using nimbra::PendingSettings;
using nimbra::console::ConsoleHost;
using nimbra::console::FileDialog;
using nimbra::console::frmSetup;
using nimbra::console::frmTrust;
using nimbra::console::HttpsValues;
using nimbra::console::MessageBox;
using namespace nimbra::testing;
namespace tls = nimbra::tls;

// The settings dialog's tab "HTTPS" over a real host and store, and the
// dialog that says how to trust the local authority.
class HttpsTabTest : public QObject {
    Q_OBJECT

private:
    // cleanup resets these dialog first, then host, then fixture. The dialog is built over the
    // host, and the host is built from the fixture's app folder.
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmSetup> m_dialog;

    // Starts the host on the first call only. Later calls return the same instance until cleanup.
    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            m_host->startUp();
        }
        return *m_host;
    }
    // Builds the dialog with a link handler that ignores URLs, makes the HTTPS tab current and
    // shows the dialog, because simulated clicks need visible widgets.
    frmSetup& dialog()
    {
        if (!m_dialog) {
            m_dialog = std::make_unique<frmSetup>(host(), [](const QUrl&) {});
            m_dialog->TabSetup->setCurrentWidget(m_dialog->TabHttps);
            m_dialog->show();
        }
        return *m_dialog;
    }
    // findNamed looks widgets up by object name, so tests address them by the form's widget names.
    template <typename T>
    T* child(const char* name) { return findNamed<T>(dialog(), name); }
    // Clears first because keyClicks appends to the existing text; without the clear, typing 8443
    // over the default 443 would give 4438443.
    void type(const char* name, const QString& text)
    {
        child<QLineEdit>(name)->clear();
        QTest::keyClicks(child<QLineEdit>(name), text);
    }
    // Clicks 6 pixels from the left edge, half way down, rather than at the centre QTest uses by
    // default. This keeps the click near the indicator of check boxes and radio buttons.
    void click(const char* name)
    {
        auto* button = child<QAbstractButton>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    // Reads what the fixture's store holds, which changes only when apply succeeds.
    std::string stored(const char* name) { return m_fixture->storedSetting(name); }
    // The local authority's folder is derived from the app path. The fresh-store test uses it to
    // check that nothing was created there.
    std::string authorityFolder() { return tls::authorityFolderOf(m_fixture->app); }

private slots:
    void init()
    {
        m_fixture = std::make_unique<ConsoleFixture>();
        MessageBox::forget();
        FileDialog::forget();
    }
    void cleanup()
    {
        m_dialog.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // Merely showing the tab must not generate the authority or a certificate. The fingerprint
    // label only says that none exists yet.
    void aFreshStoreShowsHttpsOffWithTheGeneratedCertificate()
    {
        QVERIFY(!child<QCheckBox>("ChkUseHttps")->isChecked());
        QVERIFY(!child<QGroupBox>("FraHttps")->isEnabled());
        QVERIFY(!child<QGroupBox>("FraCertificate")->isEnabled());
        QCOMPARE(child<QLineEdit>("TxtHttpsPort")->text(), QStringLiteral("443"));
        QVERIFY(!child<QCheckBox>("ChkHttpsRedirect")->isChecked());
        QVERIFY(child<QRadioButton>("OptCertificate_0")->isChecked());
        QVERIFY(child<QLabel>("LabFingerprint")->text().startsWith(QStringLiteral("尚未生成")));
        QVERIFY2(!QFileInfo::exists(QString::fromStdString(authorityFolder())),
                 "nothing is made by looking at the tab");
    }

    // The own-certificate path stays disabled after HTTPS is switched on, until the second
    // certificate option is chosen.
    void checkingTheBoxEnablesTheFramesAndTheOwnFilesOption()
    {
        click("ChkUseHttps");
        QVERIFY(child<QGroupBox>("FraHttps")->isEnabled());
        QVERIFY(child<QGroupBox>("FraCertificate")->isEnabled());
        QVERIFY(!child<QLineEdit>("TxtHttpsCert")->isEnabled());
        click("OptCertificate_1");
        QVERIFY(child<QLineEdit>("TxtHttpsCert")->isEnabled());
        QVERIFY(child<QPushButton>("CmdCheckPem")->isEnabled());
    }

    // Apply writes every HTTPS value together. The file choices come from queued FileDialog
    // answers, so no real file dialog opens. Values changed afterwards and then cancelled reach
    // neither the store nor the host's pending settings.
    void applyStoresTheTabWithTheOthersAndCancelDropsIt()
    {
        click("ChkUseHttps");
        type("TxtHttpsPort", "8443");
        click("ChkHttpsRedirect");
        click("OptCertificate_1");
        FileDialog::setNextFile("/etc/ssl/site chain.pem");
        QTest::mouseClick(child<QPushButton>("CmdHttpsCert"), Qt::LeftButton);
        FileDialog::setNextFile("/etc/ssl/site.key");
        QTest::mouseClick(child<QPushButton>("CmdHttpsKey"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>("TxtHttpsCert")->text(), QStringLiteral("/etc/ssl/site chain.pem"));
        QVERIFY(dialog().apply());
        QCOMPARE(stored("UseHttps"), std::string("1"));
        QCOMPARE(stored("HttpsPort"), std::string("8443"));
        QCOMPARE(stored("HttpsRedirect"), std::string("1"));
        QCOMPARE(stored("HttpsCert"), std::string("/etc/ssl/site chain.pem"));
        QCOMPARE(stored("HttpsKey"), std::string("/etc/ssl/site.key"));

        // Back to the generated certificate, then Cancel: the stored stays.
        click("OptCertificate_0");
        type("TxtHttpsPort", "9443");
        QTest::mouseClick(child<QPushButton>("CmdCancel"), Qt::LeftButton);
        QCOMPARE(stored("HttpsPort"), std::string("8443"));
        QCOMPARE(host().state().pending().HttpsCert, std::string("/etc/ssl/site chain.pem"));
    }

    // There are two refused cases: an HTTPS port equal to the HTTP port, and an own certificate
    // with no key file. The "said" column holds the text the warning must contain.
    void choicesTheSiteCouldNotServeAreRefusedWithTheTabShown_data()
    {
        QTest::addColumn<bool>("httpPort");
        QTest::addColumn<bool>("ownFiles");
        QTest::addColumn<QString>("said");
        QTest::newRow("the HTTP port again") << true << false << QStringLiteral("HTTP 端口");
        QTest::newRow("own certificate without its key") << false << true << QStringLiteral("私钥文件");
    }

    void choicesTheSiteCouldNotServeAreRefusedWithTheTabShown()
    {
        QFETCH(bool, httpPort);
        QFETCH(bool, ownFiles);
        QFETCH(QString, said);
        click("ChkUseHttps");
        // m_fixture->port is the HTTP port the fixture serves on, so reusing it for HTTPS must be
        // refused.
        type("TxtHttpsPort", httpPort ? QString::number(m_fixture->port) : QStringLiteral("8443"));
        if (ownFiles) {
            click("OptCertificate_1");
            type("TxtHttpsCert", "/etc/ssl/site.pem");
        }
        // A different tab is made current first, to show that a refusal switches the dialog back
        // to the HTTPS tab.
        child<QTabWidget>("TabSetup")->setCurrentIndex(0);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QVERIFY(!dialog().apply());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QVERIFY2(MessageBox::lastBox()->text.contains(said), qPrintable(MessageBox::lastBox()->text));
        QCOMPARE(child<QTabWidget>("TabSetup")->currentWidget(), static_cast<QWidget*>(dialog().TabHttps));
        // The != "1" comparison accepts either an absent or a zero value, since nothing may have
        // been stored.
        QVERIFY(stored("UseHttps") != "1");
    }

    // The trust button creates the authority on first use. Three fingerprints must agree: the one
    // the trust dialog shows, the one copied back to the tab's label, and the one of the authority
    // reopened from disk. Saving writes that authority's PEM certificate to the chosen file.
    void theTrustDialogMakesTheAuthorityOnFirstUseAndShowsItsFingerprint()
    {
        QString shown;
        QString saved = QString::fromStdString(m_fixture->env.path("saved-ca.crt"));
        whenShown<frmTrust>([&](frmTrust& trust) {
            shown = trust.LabFingerprint->text();
            QCOMPARE(trust.TabTrust->count(), 5);
            FileDialog::setNextFile(saved);
            MessageBox::setNextAnswer(QMessageBox::Ok);
            // The save's file and its confirmation box are queued before the click. accept then
            // closes the trust dialog so that the outer click can return.
            QTest::mouseClick(trust.CmdSave, Qt::LeftButton);
            trust.accept();
        });
        QTest::mouseClick(child<QPushButton>("CmdTrust"), Qt::LeftButton);

        const std::optional<tls::LocalAuthority> authority = tls::LocalAuthority::open(authorityFolder(), nullptr);
        QVERIFY(authority);
        const QString fingerprint = QString::fromStdString(authority->fingerprint());
        QCOMPARE(shown, fingerprint);
        QCOMPARE(child<QLabel>("LabFingerprint")->text(), fingerprint);
        QCOMPARE(testing_support::readFile(saved.toStdString()), authority->certificatePem());
    }

    // Each device's instructions contain a %1 slot. Every label must have the first address filled
    // in and no unfilled slot left.
    void everyDevicesStepsNameTheCertificatesAddress()
    {
        // The facts are built by hand, so frmTrust is checked without any authority on disk.
        const nimbra::console::AuthorityFacts facts{"AB:CD", "pem", {"http://192.168.1.20:8080/nimbra-ca.crt"}};
        frmTrust trust(facts);
        for (const auto& device : nimbra::console::trustSteps()) {
            auto* steps = findNamed<QLabel>(trust, device.objectName);
            QVERIFY2(steps->text().contains(facts.addresses[0]), device.objectName);
            QVERIFY2(!steps->text().contains("%1"), device.objectName);
        }
        QCOMPARE(trust.LabAddresses->text(), facts.addresses[0]);
    }

    // A real issuer and its server credential are made in a scratch folder, so Check sees a
    // matching pair and reports success. Giving the chain as the key must then produce a warning
    // that quotes that path.
    void checkSaysWhetherTheAdministratorsPairCanServe()
    {
        // A pair as an administrator would have it.
        const std::time_t now = std::time(nullptr);
        const std::string folder = m_fixture->env.path("issuer/");
        // Both calls use the machine name "box", which the success message must mention.
        const auto issuer = tls::LocalAuthority::openOrCreate(folder, tls::authorityNameFor("ana", "box", now), now, nullptr);
        QVERIFY(issuer);
        QVERIFY(issuer->serverCredential(tls::namesForMachine("box", {}), "box", now, nullptr));
        const QString chain = QString::fromStdString(folder + std::string(tls::kServerCertificateFile));
        const QString key = QString::fromStdString(folder + std::string(tls::kServerKeyFile));

        click("ChkUseHttps");
        click("OptCertificate_1");
        type("TxtHttpsCert", chain);
        type("TxtHttpsKey", key);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(child<QPushButton>("CmdCheckPem"), Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Information);
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("可以使用")));
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("box")));

        type("TxtHttpsKey", chain);  // a chain where the key should be
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(child<QPushButton>("CmdCheckPem"), Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QVERIFY(MessageBox::lastBox()->text.contains("“" + chain + "”"));
    }

    // These conversions work on PendingSettings and HttpsValues alone. UseHttps 2 shows as off and
    // is written back as 0, and a stored certificate path selects option 1.
    void httpsValuesRoundTripWithoutWidgets()
    {
        PendingSettings pending;
        pending.Port = 80;
        pending.UseHttps = 2;  // shown as off, stored as shown
        pending.HttpsCert = "/a.pem";
        pending.HttpsKey = "/a.key";
        HttpsValues shown = nimbra::console::shownHttpsValues(pending);
        QCOMPARE(shown.useHttps, false);
        QCOMPARE(shown.certificateOption, 1);
        // Port text with trailing letters is still accepted: "8443abc" yields HttpsPort 8443.
        shown.port = QStringLiteral("8443abc");
        QVERIFY(nimbra::console::takeHttpsValues(shown, pending, nullptr));
        QCOMPARE(pending.UseHttps, 0);
        QCOMPARE(pending.HttpsPort, 8443);
        QCOMPARE(pending.HttpsCert, std::string("/a.pem"));

        // Option 0, the generated certificate, clears both stored paths.
        shown.certificateOption = 0;
        QVERIFY(nimbra::console::takeHttpsValues(shown, pending, nullptr));
        QCOMPARE(pending.HttpsCert, std::string());
        QCOMPARE(pending.HttpsKey, std::string());
    }

    // The failure text names the port, says that HTTP is still served, includes the underlying
    // error and points to the HTTPS page.
    void theHttpsPortFailureSaysHttpStillServesAndWhatToDo()
    {
        const QString text = nimbra::console::httpsPortFailure(443, QStringLiteral("cannot listen on port 443"));
        QVERIFY(text.contains(QStringLiteral("端口 443")));
        QVERIFY(text.contains(QStringLiteral("仍以 HTTP 服务")));
        QVERIFY(text.contains(QStringLiteral("cannot listen on port 443")));
        QVERIFY(text.contains(QStringLiteral("“HTTPS”页")));
    }
};

NIMBRA_CONSOLE_TEST_MAIN(HttpsTabTest)
#include "HttpsTabTest.moc"
