#pragma once
// The settings dialog's tab "端口": scans the machine's ports 1..65535 for
// ones that cannot be listened on and lists them with the reason and what
// the port is known for. The scan runs on threads of its own (PortScanner),
// so the window keeps answering; "停止扫描" pauses it while the question is
// open and goes on from the next port when the answer is Cancel.
//
// A scan ends when the window that holds the tab is hidden (the settings
// dialog closed, whichever of its tabs was showing) or the tab goes away:
// no port is probed after that. Switching tabs or minimising lets it run on.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "PortScanner.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace nimbra::console {

class PortListModel;

class PortTab : public QWidget {
    Q_OBJECT

public:
    // How often the progress label and the list catch up with the scan.
    static constexpr int kRefreshMs = 50;

    explicit PortTab(QWidget* parent = nullptr);
    ~PortTab() override;

    bool isScanning() const { return m_scanning; }
    const PortScanner& scanner() const { return m_scanner; }
    PortListModel& model() { return *m_model; }

    QLabel* LabScanTitle = nullptr;
    QLabel* LabProgress = nullptr;
    QPushButton* CmdScan = nullptr;
    QTreeView* ListPort = nullptr;

signals:
    // The scan went past port 65535, or was stopped.
    void scanEnded(bool completed);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFace();
    void scanClicked();
    void BeginScan();
    void askToStop();
    void endScan(bool completed);
    void catchUp();
    void watchWindow();

    PortListModel* m_model = nullptr;
    PortScanner m_scanner;
    QTimer m_refresh;
    QPointer<QWidget> m_window;  // the window whose hiding ends a scan
    uint64_t m_scan = 0;
    bool m_scanning = false;
};

}  // namespace nimbra::console
