#include <QtTest>

#include "platform/eventloop/Exception.h"
#include "support/ConsoleFixture.h"

// Built into a folder of its own (tests/CMakeLists.txt) whose module folder holds an svg-image.so that
// is no library, as where the module is damaged: Qt Svg is loaded only for an SVG save, so that is where
// it must fail, in words, at each try, while the PNG save goes on working.
class SvgWithoutModuleTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CreateMainWindow(); }
    void cleanup() { DestroyMainWindow(); }

    void anSvgSaveFailsWithTheReasonEachTime() {
        const QString module =
            QCoreApplication::applicationDirPath() + "/" TOLVANE_SVG_MODULE_DIR "/svg-image.so";
        QVERIFY2(QFile::exists(module), qPrintable(module + " is missing: run through ctest's build"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                Form1->Chart1->ImageBytes(TChart::ImageFormat::Svg);
                QFAIL("an SVG was written without its module");
            } catch (const Exception& error) {
                // The loader's own words follow, naming the file.
                const QString expected =
                    "Saving as SVG needs the module " + module + ", which cannot be loaded: " + module + ": ";
                QVERIFY2(QString::fromStdString(error.Message()).startsWith(expected), error.what());
            }
        }
        QVERIFY(QByteArray::fromStdString(Form1->Chart1->ImageBytes(TChart::ImageFormat::Png))
                    .startsWith("\x89PNG"));
    }
};

TOLVANE_GUI_TEST_MAIN(SvgWithoutModuleTest)
#include "SvgWithoutModuleTest.moc"
