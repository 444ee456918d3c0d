/*
 * Checks FLabel, a label widget whose text sits in a band centred vertically across the control.
 * The tests cover its design defaults, how its four properties go out to and come back from a
 * property set, how colour numbers map to QColor, and how it watches the pointer. Mouse tests
 * build a Stage: a real top-level window with FLabel children, shown and active before the real
 * cursor is moved. They then wait with QTRY_ macros for the timer-driven signals. The window must
 * be shown first, since a label does not watch the cursor before that.
 */
#include <QCursor>
#include <QSignalSpy>
#include <QtTest>

#include "FLabel.h"
#include "FLabelLayout.h"
#include "PropertySet.h"

using Sheetcap::FLabel;
using Sheetcap::MapPropertySet;

// Each private slot is one Qt Test function; a slot ending in _data feeds rows, by name, to the
// slot of the same name without it.
class FLabelTest : public QObject {
    Q_OBJECT

private:
    // A window holding labels, shown and active, the cursor parked far away.
    struct Stage {
        // Parent of every label that add makes, so the labels are deleted with the Stage.
        QWidget window;
        Stage()
        {
            window.resize(300, 200);
            window.move(100, 100);
        }
        FLabel* add(QRect geometry)
        {
            auto* label = new FLabel(&window);
            label->setGeometry(geometry);
            return label;
        }
        bool show()
        {
            window.show();
            window.activateWindow();
            // Returns whether the window became active within Qt Test's default wait; callers end
            // the test with QVERIFY when it did not.
            return QTest::qWaitForWindowActive(&window);
        }
    };

private slots:
    void newInstanceShowsTheDesignTextWhileCaptionReadsEmpty()
    {
        FLabel label;
        // A new label shows its design text while Caption reads invalid: the shown text and the
        // Caption property stay apart until a caption is set or read in.
        QCOMPARE(label.text(), QStringLiteral("文件"));
        QVERIFY(!label.Caption().isValid());
        QCOMPARE(label.ForeColor().toInt(), 0x00505012);
        // Colour numbers keep red in the low byte: 0x00505012 gives red 0x12, green 0x50 and blue
        // 0x50.
        QCOMPARE(FLabel::colorFromNumber(0x00505012), QColor(0x12, 0x50, 0x50));
        QCOMPARE(label.font().pointSize(), 9);
        QCOMPARE(label.font().weight(), QFont::Bold);
        QCOMPARE(label.Alignment().toInt(), 0);
    }

    void savesTheFourNamesInOrderAndReloadsAnEmptyCaption()
    {
        FLabel saved;
        saved.setBackColor(0x00FF0000);
        saved.setAlignment(2);
        MapPropertySet set;
        // Caption is written even while unset, as an entry with an invalid value, so a reader
        // still finds all four names.
        saved.WriteProperties(set);
        QCOMPARE(set.names(), QStringList({"Caption", "BackColor", "ForeColor", "Alignment"}));
        QVERIFY(set.contains("Caption"));
        QVERIFY(!set.ReadProperty("Caption").isValid());

        FLabel loaded;
        loaded.ReadProperties(set);
        // Reading the invalid Caption clears the design text, so a loaded label differs from a
        // fresh one.
        QCOMPARE(loaded.text(), QString());
        QVERIFY(!loaded.Caption().isValid());
        QCOMPARE(loaded.BackColor().toInt(), 0x00FF0000);
        QCOMPARE(loaded.ForeColor().toInt(), 0x00505012);
        QCOMPARE(loaded.Alignment().toInt(), 2);
    }

    void aSetMissingANameGivesItsPutTheEmptyValue_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("without Caption the text is empty") << "Caption";
        QTest::newRow("without BackColor the background is black") << "BackColor";
        QTest::newRow("without ForeColor the text is black") << "ForeColor";
        QTest::newRow("without Alignment the text is left aligned") << "Alignment";
    }

    void aSetMissingANameGivesItsPutTheEmptyValue()
    {
        QFETCH(QString, missing);
        FLabel source;
        source.setCaption("启动");
        source.setBackColor(0x00123456);
        source.setForeColor(0x00FFFFFF);
        source.setAlignment(1);
        MapPropertySet set;
        source.WriteProperties(set);
        // Drops one name from an otherwise full set. The loaded label then takes an empty or zero
        // value for it rather than keeping its own default, so a missing ForeColor reads 0, not
        // 0x00505012.
        set.remove(missing);

        FLabel loaded;
        loaded.ReadProperties(set);
        QCOMPARE(loaded.text(), missing == "Caption" ? QString() : QStringLiteral("启动"));
        QCOMPARE(loaded.BackColor().toInt(), missing == "BackColor" ? 0 : 0x00123456);
        QCOMPARE(loaded.ForeColor().toInt(), missing == "ForeColor" ? 0 : 0x00FFFFFF);
        QCOMPARE(loaded.Alignment().toInt(), missing == "Alignment" ? 0 : 1);
    }

    void aSettingsGroupKeepsTheSameValues()
    {
        QTemporaryDir folder;
        QSettings settings(folder.filePath("form.ini"), QSettings::IniFormat);
        Sheetcap::SettingsPropertySet set(settings, "FLabMenu_0");
        FLabel saved;
        saved.setCaption("设置");
        saved.setForeColor(0x0000FFFF);
        saved.WriteProperties(set);
        // Flushes the group to form.ini before a second QSettings reads the same file.
        settings.sync();

        QSettings reread(folder.filePath("form.ini"), QSettings::IniFormat);
        Sheetcap::SettingsPropertySet again(reread, "FLabMenu_0");
        FLabel loaded;
        loaded.ReadProperties(again);
        QCOMPARE(loaded.text(), QStringLiteral("设置"));
        QCOMPARE(loaded.ForeColor().toInt(), 0x0000FFFF);
    }

    void aNumberCaptionShowsAsTextAndReadsBackAsTheNumber()
    {
        FLabel label;
        label.setCaption(1322);
        QCOMPARE(label.text(), QStringLiteral("1322"));
        // A numeric caption keeps its type: Caption hands back an Int, while the shown text is its
        // decimal form.
        QCOMPARE(label.Caption().typeId(), QMetaType::Int);
        QCOMPARE(label.Caption().toInt(), 1322);
        label.setCaption(2.5);
        QCOMPARE(label.text(), QStringLiteral("2.5"));
        QCOMPARE(label.Caption().toDouble(), 2.5);
    }

    void colourPutsTakeNumbersAndTheirText()
    {
        FLabel label;
        label.setForeColor(QString("255"));
        QCOMPARE(label.ForeColor().toInt(), 255);
        // 255 fills only the low byte, which is red.
        QCOMPARE(FLabel::colorFromNumber(255), QColor(Qt::red));
        // numberFromColor is the inverse: blue, green and red go into bytes 2, 1 and 0.
        QCOMPARE(FLabel::numberFromColor(QColor(0x12, 0x50, 0x50)), 0x00505012u);
    }

    void theLabelIsCentredVerticallyAcrossTheFullWidth()
    {
        // In twips: an 885-high control with a 180-high label.
        const Sheetcap::LabelGeometry g = Sheetcap::layoutLabel(1200, 885, 180);
        // (885 - 180) / 2 = 352.5, so the band is centred vertically, and it spans the full width
        // from left 0.
        QCOMPARE(g.top, 352.5);
        QCOMPARE(g.left, 0.0);
        QCOMPARE(g.width, 1200.0);
        QCOMPARE(g.height, 180.0);

        FLabel label;
        // 59 pixels at 15 twips per pixel gives 885.
        label.resize(80, 59);  // 885 twips
        const QRect area = label.labelRect();
        QCOMPARE(area.left(), 0);
        QCOMPARE(area.width(), 80);
        // 180 twips is 12 pixels, the least height the band may have. Rounding lets its centre sit
        // up to one pixel off 29.5, the control's middle.
        QVERIFY(area.height() >= 12);
        QVERIFY(qAbs((area.top() + area.height() / 2.0) - 59 / 2.0) <= 1.0);
    }

    void mouseExitRepeatsWhileTheCursorIsOutsideTheLabel()
    {
        Stage stage;
        FLabel* label = stage.add({10, 10, 200, 100});
        // Sits below the first label, where the cursor never goes, so its exits keep coming and
        // show that time passed.
        FLabel* witness = stage.add({10, 150, 200, 30});
        QSignalSpy exits(label, &FLabel::MouseExit);
        QSignalSpy moves(label, &FLabel::MouseMove);
        QSignalSpy ticks(witness, &FLabel::MouseExit);
        QVERIFY(stage.show());

        // Inside the control, above its label: that counts as outside.
        QCursor::setPos(label->mapToGlobal(QPoint(100, 2)));
        // MouseExit repeats, rather than firing once, while the pointer stays off the band; five
        // counts prove it repeats.
        QTRY_VERIFY(exits.count() >= 5);

        const QRect area = label->labelRect();
        QCursor::setPos(label->mapToGlobal(area.center()));
        QTRY_VERIFY(moves.count() >= 1);
        // Counts restart only after MouseMove shows that the cursor reached the band.
        exits.clear();
        ticks.clear();
        QTRY_VERIFY(ticks.count() >= 5);  // the witness, outside, ticks on
        // The witness gathered five exits in that time, so no exits here means the label stopped
        // sending them, not that its timer was idle.
        QCOMPARE(exits.count(), 0);
    }

    void aClickCountsOnlyOnTheLabel()
    {
        Stage stage;
        FLabel* label = stage.add({10, 10, 200, 100});
        QSignalSpy clicks(label, &FLabel::Click);
        QVERIFY(stage.show());
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(100, 3));
        // y 3 is inside the control but above the centred band, so this click is dropped.
        QCOMPARE(clicks.count(), 0);
        QTest::mouseClick(label, Qt::LeftButton, {}, label->labelRect().center());
        QCOMPARE(clicks.count(), 1);
    }

    void theCursorIsWatchedOnlyWhileThePointerIsOverTheShownWindow()
    {
        Stage stage;
        FLabel* label = stage.add({10, 10, 200, 100});
        QCursor::setPos(stage.window.geometry().center());
        // Not watching before the window is shown, even with the cursor over the place it will
        // take.
        QVERIFY(!label->isWatchingCursor());
        QVERIFY(stage.show());
        // A move inside, so the offscreen platform knows the pointer is in.
        QCursor::setPos(stage.window.geometry().center() + QPoint(5, 5));
        QTRY_VERIFY(label->isWatchingCursor());

        QSignalSpy exits(label, &FLabel::MouseExit);
        QCursor::setPos(stage.window.geometry().bottomRight() + QPoint(50, 50));
        QTRY_VERIFY(!label->isWatchingCursor());
        QCOMPARE(exits.count(), 1);  // said once as the look rested

        QCursor::setPos(stage.window.geometry().center());
        QTRY_VERIFY(label->isWatchingCursor());
        stage.window.hide();
        // Hiding stops the watch at once; this is checked without waiting.
        QVERIFY(!label->isWatchingCursor());
    }

    void aLabelShownWithThePointerElsewhereIsToldOnce()
    {
        Stage stage;
        FLabel* label = stage.add({10, 10, 200, 100});
        QCursor::setPos(stage.window.geometry().bottomRight() + QPoint(50, 50));
        QSignalSpy exits(label, &FLabel::MouseExit);
        QVERIFY(stage.show());
        // A label shown with the pointer elsewhere emits one MouseExit and does not start
        // watching.
        QCOMPARE(exits.count(), 1);
        QVERIFY(!label->isWatchingCursor());
    }
};

QTEST_MAIN(FLabelTest)
#include "FLabelTest.moc"
