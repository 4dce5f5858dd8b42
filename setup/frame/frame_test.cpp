/*
 * Exercises the setup frame window against a temporary CD folder and registry directory. Fake
 * pages take the place of the two wizard pages, and prompts are recorded instead of shown. Each
 * fixture test writes setup.ini and slide images, starts the frame the way the program does, then
 * checks one of these: slideshow order, slide painting, page placement on resize, or the close
 * confirmation. The remaining tests check the real Qt message boxes and the immediate process end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "setup/frame/mdi_keo_setup.h"
#include "setup/frame/test_prompter.h"
#include "test_support.h"

namespace keo::setup {
namespace {

using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::setup::testing::userCloses;
using keo::test::waitUntil;
using namespace std::chrono_literals;

// Each colour channel may differ by 1 from the expected colour when grabbed pixels are compared.
bool sameColour(QRgb a, QColor b) {
    return qAbs(qRed(a) - b.red()) <= 1 && qAbs(qGreen(a) - b.green()) <= 1 && qAbs(qBlue(a) - b.blue()) <= 1;
}

// A failed ASSERT inside a void helper ends only this helper, not the calling test.
void writeSlide(const std::filesystem::path& file, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

// Stand-ins for the two pages: plain MDI children of the pages' sizes. Records
// what the frame had set when it first asked for the browser page.
class FakePages : public PageProvider {
public:
    explicit FakePages(MDIKEOSetup& frame) : frame_(frame) {}

    // Creates the page window on the first request and returns the same one afterwards, since the
    // frame asks for it on every resize.
    QMdiSubWindow* iniWindow() override {
        if (!ini) ini = make(QSize(437, 300));
        return ini;
    }
    // The first call records the frame's Lang, IEVer and visibility, which is how the tests see
    // what the frame had set before the browser page loaded.
    QMdiSubWindow* ieWindow() override {
        if (!ie) {
            langAtIeLoad = frame_.Lang;
            ieVerAtIeLoad = frame_.IEVer;
            frameVisibleAtIeLoad = frame_.isVisible();
            ie = make(QSize(437, 300));
        }
        return ie;
    }
    // The page exists before showFrame maximises the frame, because that resize repositions both
    // pages.
    void showIni() override {
        iniWindow();
        frame_.showFrame();
        ini->show();
    }

    QMdiSubWindow* ini = nullptr;
    QMdiSubWindow* ie = nullptr;
    std::string langAtIeLoad;
    int ieVerAtIeLoad = -1;
    bool frameVisibleAtIeLoad = true;

private:
    // The sub-window is fixed to its size hint so its outer size, which pagePosition uses, stays
    // the same across resizes. It starts hidden, like a page that is loaded but not shown.
    QMdiSubWindow* make(QSize size) {
        auto* content = new QWidget;
        content->setFixedSize(size);
        auto* w = new QMdiSubWindow;
        w->setWidget(content);
        frame_.mdiArea()->addSubWindow(w);
        w->setFixedSize(w->sizeHint());
        w->hide();
        return w;
    }
    MDIKEOSetup& frame_;
};

// A CD folder as the current directory, an empty registry, and a frame with
// fake pages and recorded prompts.
class FrameTest : public ::testing::Test {
protected:
    TempDir cd;
    TempDir registryDir;
    // Declared after registryDir because members are built in declaration order and this variable
    // names that directory.
    ScopedEnv registryEnv{"KEO_REGISTRY_DIR", registryDir.path().string()};
    std::unique_ptr<keo::test::ScopedCwd> cwd;
    testing::RecordingServices rec;
    std::unique_ptr<MDIKEOSetup> frame;
    std::unique_ptr<FakePages> pages;

    // setup.ini is written before the working directory changes. setPages comes before
    // MDIForm_Load, which reads the current directory and calls showIni on the pages.
    void start(const std::string& setupIni) {
        keo::test::writeFile(cd / "setup.ini", setupIni);
        cwd = std::make_unique<keo::test::ScopedCwd>(cd.path());
        frame = std::make_unique<MDIKEOSetup>(rec.services());
        pages = std::make_unique<FakePages>(*frame);
        frame->setPages(pages.get());
        frame->MDIForm_Load();
    }
    std::string slide(int n) const { return (cd / ("image" + std::to_string(n) + ".bmp")).string(); }
    void TearDown() override {
        frame.reset();
        cwd.reset();
    }
};

TEST_F(FrameTest, StartUpReadsTheCdAndShowsTheFirstPage) {
    writeSlide(cd / "image1.bmp", QSize(40, 30), Qt::red);
    start("[Kitwiz]\nnroimg=3\ntempo=40\ntipoimgtela=png\n");

    EXPECT_EQ(frame->ini().SetupFolder, cd.path().string() + "/");
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("KEO - Programa de Instalação"));
    EXPECT_FALSE(frame->windowIcon().isNull());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
    // The first slide is shown during load, before any timer tick.
    EXPECT_EQ(frame->pictureFile(), slide(1));
    EXPECT_EQ(frame->Timer1().interval(), 40);
    EXPECT_TRUE(frame->Timer1().isActive());
    EXPECT_EQ(frame->tipoImgTela, "png");
    EXPECT_EQ(frame->Lang, "PORT");
    EXPECT_EQ(frame->IEVer, 3);  // no browser in the registry

    // The browser page was created by the first resize, after the system
    // information, and stays hidden.
    ASSERT_NE(pages->ie, nullptr);
    // Lang and IEVer were already set when the browser page loaded, because MDIForm_Load gathers
    // the system information before showIni maximises the frame.
    EXPECT_EQ(pages->langAtIeLoad, "PORT");
    EXPECT_EQ(pages->ieVerAtIeLoad, 3);
    EXPECT_TRUE(pages->ini->isVisible());
    EXPECT_FALSE(pages->ie->isVisible());
}

TEST_F(FrameTest, SlidesFollowOneOneTwoThree) {
    for (int n = 1; n <= 3; ++n) writeSlide(cd / ("image" + std::to_string(n) + ".bmp"), QSize(10 * n, 10), Qt::blue);
    start("[Kitwiz]\nnroimg=3\n");
    // The timer is stopped so only the manual Timer1_Timer calls below move the slides.
    frame->Timer1().stop();
    std::vector<std::string> shown{frame->pictureFile()};
    for (int i = 0; i < 7; ++i) {
        frame->Timer1_Timer();
        shown.push_back(frame->pictureFile());
    }
    // The load shows slide 1 and the first tick shows slide 1 again. After that the ticks cycle 2,
    // 3, 1, giving eight entries in all.
    EXPECT_EQ(shown, (std::vector<std::string>{slide(1), slide(1), slide(2), slide(3), slide(1), slide(2), slide(3),
                                               slide(1)}));
    // The last slide shown is image1, which was written 10 pixels wide.
    EXPECT_EQ(frame->mdiArea()->picture().width(), 10);
}

TEST_F(FrameTest, MissingSlideKeepsThePictureButTheCounterMovesOn) {
    writeSlide(cd / "image1.bmp", QSize(11, 11), Qt::green);
    writeSlide(cd / "image3.bmp", QSize(33, 33), Qt::green);
    start("[Kitwiz]\nnroimg=3\n");
    frame->Timer1().stop();
    std::vector<std::string> shown;
    for (int i = 0; i < 5; ++i) {
        frame->Timer1_Timer();
        shown.push_back(frame->pictureFile());
    }
    // The five ticks ask for slides 1, 2, 3, 1, 2. Slide 2 fails to load, so pictureFile keeps the
    // previous file, but the next tick still moves on to 3.
    EXPECT_EQ(shown, (std::vector<std::string>{slide(1), slide(1), slide(3), slide(1), slide(1)}));
}

TEST_F(FrameTest, NoFirstSlideShowsOnlyTheBackground) {
    start("[Kitwiz]\nnroimg=2\n");
    // With no image1, the load leaves the picture null and pictureFile empty, so only the
    // background colour is painted.
    EXPECT_TRUE(frame->mdiArea()->picture().isNull());
    EXPECT_EQ(frame->pictureFile(), "");
}

TEST_F(FrameTest, ConfiguredExtensionNamesTheSlides) {
    QImage image(12, 12, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(image.save(QString::fromStdString((cd / "image1.png").string()), "PNG"));
    // tipoimg chooses the slide extension. tipoimgtela, seen in the first test, is a different key
    // and is copied to tipoImgTela.
    start("[Kitwiz]\ntipoimg=png\n");
    EXPECT_EQ(frame->pictureFile(), (cd / "image1.png").string());
}

TEST_F(FrameTest, TimerTicksTheSlidesOnItsOwn) {
    writeSlide(cd / "image1.bmp", QSize(5, 5), Qt::red);
    writeSlide(cd / "image2.bmp", QSize(6, 6), Qt::red);
    start("[Kitwiz]\nnroimg=2\ntempo=20\n");
    // Relies on the real timer at 20 ms, so the test waits on the event loop instead of calling
    // Timer1_Timer.
    EXPECT_TRUE(waitUntil([&] { return frame->pictureFile() == slide(2); }, 10s));
}

TEST_F(FrameTest, IntervalZeroStopsTheSlideshow) {
    writeSlide(cd / "image1.bmp", QSize(5, 5), Qt::red);
    start("[Kitwiz]\nnroimg=2\ntempo=0\n");
    // tempo=0 stops the timer instead of setting a zero interval, yet the first slide is still
    // shown.
    EXPECT_FALSE(frame->Timer1().isActive());
    EXPECT_EQ(frame->pictureFile(), slide(1));
}

TEST_F(FrameTest, SlideSitsTopLeftAtItsNaturalSize) {
    writeSlide(cd / "image1.bmp", QSize(40, 30), QColor(200, 10, 10));
    start("[Kitwiz]\n");
    // The frame is resized and events processed so the viewport is laid out before it is grabbed.
    frame->resize(800, 600);
    QApplication::processEvents();
    QImage shot = frame->mdiArea()->viewport()->grab().toImage();
    const QColor background = frame->mdiArea()->background().color();
    ASSERT_NE(background, QColor(200, 10, 10));
    // A 40 by 30 slide covers pixels 0..39 by 0..29 at the top-left. The pixels just past it and
    // the far corner show the background.
    EXPECT_TRUE(sameColour(shot.pixel(0, 0), QColor(200, 10, 10)));
    EXPECT_TRUE(sameColour(shot.pixel(39, 29), QColor(200, 10, 10)));
    EXPECT_TRUE(sameColour(shot.pixel(41, 5), background));
    EXPECT_TRUE(sameColour(shot.pixel(5, 31), background));
    EXPECT_TRUE(sameColour(shot.pixel(shot.width() - 1, shot.height() - 1), background));
}

TEST(PagePosition, HalfTheDifferenceOfOuterSizes) {
    // Outer sizes 1000x800 and 440x330 give (1000 - 440) / 2 = 280 and (800 - 330) / 2 = 235. A
    // frame smaller than the page gives negative positions, here (300 - 440) / 2 = -70.
    EXPECT_EQ(pagePosition(QSize(1000, 800), QSize(440, 330)), QPoint(280, 235));
    EXPECT_EQ(pagePosition(QSize(300, 200), QSize(440, 330)), QPoint(-70, -65));
}

TEST_F(FrameTest, ResizingCentresBothPagesTheHiddenOneToo) {
    start("[Kitwiz]\n");
    // Leaves the maximised state so the explicit resizes below take effect.
    frame->showNormal();
    for (QSize size : {QSize(900, 700), QSize(640, 480)}) {
        frame->resize(size);
        // The resize can finish later through the window system, so the test waits for the new
        // size.
        ASSERT_TRUE(waitUntil([&] { return frame->size() == size; }, 10s));
        const QSize outer = frame->frameGeometry().size();
        EXPECT_EQ(pages->ini->pos(), pagePosition(outer, pages->ini->size()));
        EXPECT_EQ(pages->ie->pos(), pagePosition(outer, pages->ie->size()));
        // The hidden browser page is moved as well but is never shown.
        EXPECT_FALSE(pages->ie->isVisible());
    }
}

TEST_F(FrameTest, ClosingAsksAndNoKeepsEverythingOpen) {
    writeSlide(cd / "image1.bmp", QSize(5, 5), Qt::red);
    start("[Kitwiz]\n");
    // The recorded prompter answers No, so the close is cancelled and nothing stops or hides.
    rec.prompter.answers = {false};
    userCloses(*frame);
    ASSERT_EQ(rec.prompter.boxes.size(), 1u);
    const testing::Box& box = rec.prompter.boxes[0];
    EXPECT_TRUE(box.question);
    EXPECT_EQ(box.title, QStringLiteral("KEOSetup - Cancelamento da instalação"));
    EXPECT_EQ(box.text, QStringLiteral("Você realmente deseja encerrar a instalação?"));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->Timer1().isActive());
    EXPECT_TRUE(pages->ini->isVisible());
    EXPECT_FALSE(frame->closing());

    rec.prompter.answers = {true};
    userCloses(*frame);
    EXPECT_EQ(rec.prompter.boxes.size(), 2u);
    EXPECT_FALSE(frame->isVisible());
    // After Yes the frame closes and is marked closing, which lets its pages close without asking.
    EXPECT_TRUE(frame->closing());
    EXPECT_EQ(rec.ends, 0);  // the program ends by its last window closing
}

TEST_F(FrameTest, ProgramCloseAsksNothing) {
    start("[Kitwiz]\n");
    // A close() made by the program is not spontaneous. MDIForm_QueryUnload therefore gets mode 1
    // and returns without prompting.
    frame->close();
    EXPECT_TRUE(rec.prompter.boxes.empty());
    EXPECT_FALSE(frame->isVisible());
}

// The boxes the program really shows.
TEST(QtBoxes, QuestionIsYesNoWithNoAsDefaultAndNoIcon) {
    auto box = makeQuestionBox(nullptr, QStringLiteral("KEOSetup"), QStringLiteral("Pergunta?"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("KEOSetup"));
    EXPECT_EQ(box->text(), QStringLiteral("Pergunta?"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
}

TEST(QtBoxes, NoticeIsOkOnlyAndFallsBackToTheApplicationTitle) {
    auto box = makeNoticeBox(nullptr, QStringLiteral("Erro! "), QStringLiteral("O arquivo x está faltando."));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Erro! "));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    auto untitled = makeNoticeBox(nullptr, QString(), QStringLiteral("não foi possivel determinar"));
    EXPECT_EQ(untitled->windowTitle(), QGuiApplication::applicationDisplayName());
}

TEST(QtBoxes, EnterOnTheQuestionAnswersNo) {
    QtPrompter prompter;
    bool pressed = false;
    QTimer poke;
    // askYesNo blocks in the box's own event loop, so a timer polls for the active modal box and
    // presses Return once.
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !pressed) {
            pressed = true;
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    poke.start(10);
    // Return triggers the default button, No, so the answer is false.
    EXPECT_FALSE(prompter.askYesNo(nullptr, QStringLiteral("KEOSetup"), QStringLiteral("Sair?")));
    EXPECT_TRUE(pressed);
}

TEST(EndProcess, EndsAtOnceWithStatusZeroAndNoExitHandlers) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The atexit handler must not run. endProcessNow ends with status 0 without running exit
    // handlers, while text already written to stderr still appears.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handler ran", stderr); });
            std::fputs("before the end", stderr);
            endProcessNow();
        },
        ::testing::ExitedWithCode(0), ::testing::AllOf(::testing::HasSubstr("before the end"),
                                                       ::testing::Not(::testing::HasSubstr("exit handler ran"))));
}

}  // namespace
}  // namespace keo::setup
