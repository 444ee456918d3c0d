#pragma once
// The information dialog "属性" of one registered driver: its seven values
// as stored in its driver key, and "高级", which starts the driver's
// settings program (its Setup command line) without waiting for it.
#include <QDialog>

#include "ExpRecord.h"
#include "ProgramStarter.h"

class QLabel;
class QPushButton;

namespace nimbra::console {

class ConsoleHost;

class frmExpInfo : public QDialog {
    Q_OBJECT

public:
    frmExpInfo(ConsoleHost& host, const QString& expType, ProgramStarter starter = systemProgramStarter(),
               QWidget* parent = nullptr);

    QLabel* LabInfo = nullptr;
    QPushButton* CmdOK = nullptr;
    QPushButton* CmdSetup = nullptr;

private:
    void runSetup();

    ExpRecord m_record;
    ProgramStarter m_starter;
};

// The seven lines "标题说明    ： " ... "设置调用    ： ", each followed by an
// empty line.
QString extensionInformation(const ExpRecord& record);

}  // namespace nimbra::console
