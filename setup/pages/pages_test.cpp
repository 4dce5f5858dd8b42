/*
 * Drives the whole wizard through its Qt widgets. Each test works in a fresh folder that serves as
 * both the CD and the current folder, with a fresh registry folder and recording services that log
 * prompts and the wizard's end. A shell script named in setup.ini writes to started.log, so each
 * start of an installer can be seen. Tests write a setup.ini, build the frame and pages and load
 * them. They then check layout, tab order, moving between the two pages, the cancel and close
 * prompts, and which installers start.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMdiSubWindow>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "platform/registry/registry.h"
#include "platform/system/system.h"
#include "setup/frame/mdi_keo_setup.h"
#include "setup/frame/test_prompter.h"
#include "setup/pages/frm_ie.h"
#include "setup/pages/frmini.h"
#include "setup/pages/wizard_pages.h"
#include "test_support.h"

namespace keo::setup {
namespace {

using keo::test::ScopedEnv;
using keo::test::TempDir;
using keo::setup::testing::userCloses;
using keo::test::waitUntil;
using namespace std::chrono_literals;

// The installer stand-in: appends its argument to started.log in the current folder.
const char* const kInstaller = "#!/bin/sh\necho \"$1\" >> started.log\n";

// Every installer key runs the same script with its own argument, so started.log names which one
// ran. [OKnoCD] sets ie3port and ie4port to OK, which the browser-page tests read as on the CD.
// Tests change single lines with replaced.
const char* const kCdIni =
    "[Kitwiz]\n"
    "nroimg=1\n"
    "[Arquivos]\n"
    "ie3port=instalador.sh ie3port\n"
    "ie4port=instalador.sh ie4port\n"
    "ie5port=instalador.sh ie5port\n"
    "ie5port2=ie5port.cab\n"
    "ie3ingl=instalador.sh ie3ingl\n"
    "ie4ingl=instalador.sh ie4ingl\n"
    "ie5ingl=instalador.sh ie5ingl\n"
    "ie5ingl2=ie5ingl.cab\n"
    "Discador=instalador.sh discador\n"
    "[OKnoCD]\n"
    "ie3port=OK\n"
    "ie4port=OK\n"
    "ie3ingl=no\n"
    "ie4ingl=no\n";

// Replaces only the first match. A missing match is recorded as a test failure and the text comes
// back unchanged, so a mistyped edit cannot pass unseen.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class WizardTest : public ::testing::Test {
protected:
    // Fields are built in declaration order: the two folders first, then the registry variable
    // pointing at the fresh registry folder.
    TempDir cd;
    TempDir registryDir;
    ScopedEnv registryEnv{"KEO_REGISTRY_DIR", registryDir.path().string()};
    // Created in SetUp after the script is written, and reset in TearDown after the wizard is
    // gone.
    std::unique_ptr<keo::test::ScopedCwd> cwd;
    testing::RecordingServices rec;
    std::unique_ptr<MDIKEOSetup> frame;
    std::unique_ptr<WizardPages> pages;

    void SetUp() override {
        // The script is written and then made executable, so the ini's command lines can run it.
        keo::test::writeFile(cd / "instalador.sh", kInstaller);
        ::chmod((cd / "instalador.sh").c_str(), 0755);
        cwd = std::make_unique<keo::test::ScopedCwd>(cd.path());
    }
    void TearDown() override {
        // The pages are destroyed before the frame they were built from, and the working folder is
        // restored only after both are gone.
        pages.reset();
        frame.reset();
        cwd.reset();
        // Tests pass the address of a local record; clearing it keeps later code from reading an
        // object that no longer exists.
        sys::setVersionOverride(nullptr);
    }
    void create() {
        frame = std::make_unique<MDIKEOSetup>(rec.services());
        pages = std::make_unique<WizardPages>(*frame);
        // The frame and the pages refer to each other, so the frame gets the pages only once both
        // exist.
        frame->setPages(pages.get());
    }
    void start(const std::string& setupIni = kCdIni) {
        // setup.ini is written before MDIForm_Load, which reads it.
        keo::test::writeFile(cd / "setup.ini", setupIni);
        create();
        frame->MDIForm_Load();
        frame->Timer1().stop();
    }
    frmini& ini() { return pages->ini(); }
    frmIE& ie() { return pages->ie(); }
    std::vector<std::string> started() const {
        std::vector<std::string> lines;
        std::string text = keo::test::readFile(cd / "started.log");
        // Splits on newlines. A trailing newline adds no empty entry because the loop stops once
        // at reaches the end: "discador\ndiscador\n" gives two entries.
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    bool centred(WizardPage& page) const {
        // Compares the page window's position with pagePosition computed from the frame's and the
        // page's outer sizes.
        return page.window()->pos() ==
               pagePosition(frame->frameGeometry().size(), page.window()->frameGeometry().size());
    }
    void goToBrowserPage() {
        // Checks OptIE explicitly, so the helper works even after a test chose the dialer.
        ini().OptIE->setChecked(true);
        ini().cmdNext->click();
        ASSERT_TRUE(ie().window()->isVisible());
    }
};

// The controls of a page that take the keyboard focus, in tab order.
std::vector<QString> tabChain(QWidget& page, QWidget* first) {
    std::vector<QString> chain;
    QWidget* w = first;
    do {
        // Keeps only widgets that are inside the page, take Tab focus and are not hidden, so
        // hidden version options drop out of the chain.
        if (page.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->isHidden())
            chain.push_back(w->objectName());
        w = w->nextInFocusChain();
    } while (w != first && chain.size() < 40);
    return chain;
}

struct Place {
    QWidget* widget;
    QRect twips;
};
void expectPlaces(const std::vector<Place>& places) {
    for (const Place& p : places) {
        const QRect& t = p.twips;
        // Design positions are divided by 15 with integer division: {120, 60, 1830, 3450} expects
        // the pixel rectangle (8, 4, 122, 230).
        EXPECT_EQ(p.widget->geometry(), QRect(t.x() / 15, t.y() / 15, t.width() / 15, t.height() / 15))
            << p.widget->objectName().toStdString();
    }
}

void expectWindowLikeADialog(QMdiSubWindow* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("KEO - Instalação do Kit de Acesso"));
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes mean the page window cannot be resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->widget()->size(), QSize(437, 300));
    QStringList menu;
    // Only visible, enabled actions that are not separators count, so a disabled Minimize or
    // Restore entry still passes.
    for (QAction* a : w->systemMenu()->actions())
        if (a->isVisible() && a->isEnabled() && !a->isSeparator()) menu << a->text();
    EXPECT_TRUE(menu.contains(QStringLiteral("&Close"))) << menu.join("|").toStdString();
    for (const char* absent : {"Mi&nimize", "Ma&ximize", "&Restore"})
        EXPECT_FALSE(menu.contains(QString::fromLatin1(absent))) << absent;
}

TEST_F(WizardTest, InstallOptionsPageAsDesigned) {
    start();
    frmini& p = ini();
    EXPECT_TRUE(p.window()->isVisible());
    // The first page is the active MDI window right after loading.
    EXPECT_EQ(frame->mdiArea()->activeSubWindow(), p.window());
    EXPECT_TRUE(centred(p));
    expectWindowLikeADialog(p.window());
    EXPECT_EQ(p.Label1->text(), QStringLiteral("Escolha uma das opções abaixo:"));
    EXPECT_EQ(p.OptIE->text(), QStringLiteral("Instalar o Internet Explorer 5 (com Cadastramento On-Line)"));
    EXPECT_EQ(p.optDiscador->text(), QStringLiteral("Instalar o Discador do KEO"));
    EXPECT_EQ(p.cmdNext->text(), QStringLiteral("Próximo >>"));
    EXPECT_EQ(p.cmdCancel->text(), QStringLiteral("Cancela"));
    EXPECT_TRUE(p.OptIE->isChecked());
    EXPECT_FALSE(p.optDiscador->isChecked());
    EXPECT_TRUE(p.cmdNext->isDefault());
    // Both buttons are 1125 by 345 in design units, which is 75 by 23 pixels.
    expectPlaces({{p.Image1, {120, 60, 1830, 3450}},
                  {p.Label1, {2100, 240, 4155, 495}},
                  {p.IEFrame, {2160, 840, 4275, 1935}},
                  {p.OptIE, {240, 0, 3915, 435}},
                  {p.optDiscador, {240, 1200, 3915, 195}},
                  {p.Frame1, {120, 3600, 6315, 135}},
                  {p.cmdNext, {3900, 3960, 1125, 345}},
                  {p.cmdCancel, {5220, 3960, 1125, 345}}});
    EXPECT_EQ(tabChain(p, p.OptIE), (std::vector<QString>{"OptIE", "optDiscador", "cmdNext", "cmdCancel"}));
    // The options page's first focus is OptIE.
    EXPECT_EQ(p.focusWidget(), p.OptIE);

    // The browser page was loaded by the frame's first resize, and is hidden.
    EXPECT_TRUE(pages->ieLoaded());
    EXPECT_FALSE(ie().window()->isVisible());
}

TEST_F(WizardTest, BrowserPageAsDesigned) {
    start();
    goToBrowserPage();
    frmIE& p = ie();
    EXPECT_FALSE(ini().window()->isVisible());
    EXPECT_EQ(frame->mdiArea()->activeSubWindow(), p.window());
    EXPECT_TRUE(centred(p));
    expectWindowLikeADialog(p.window());
    EXPECT_EQ(p.Label1->text(), QStringLiteral("Informações da Instalação:"));
    EXPECT_EQ(p.Label2->text(), QStringLiteral("Sistema: "));
    EXPECT_EQ(p.Label3->text(), QStringLiteral("Idioma:"));
    EXPECT_EQ(p.OpIE3->text(), QStringLiteral("Instalar Internet Explorer 3.02"));
    EXPECT_EQ(p.OpIE4->text(), QStringLiteral("Instalar Internet Explorer 4.01"));
    EXPECT_EQ(p.OpIE5->text(), QStringLiteral("Instalar Internet Explorer 5"));
    EXPECT_EQ(p.cmdBack->text(), QStringLiteral("<< Voltar"));
    EXPECT_EQ(p.cmdNext->text(), QStringLiteral("Próximo >>"));
    EXPECT_EQ(p.cmdCancel->text(), QStringLiteral("Cancela"));
    expectPlaces({{p.Image1, {120, 60, 1830, 3450}},
                  {p.Picture2, {2040, 60, 4395, 1935}},
                  {p.Frame2, {60, 0, 4095, 1815}},
                  {p.IEFrame, {2100, 2100, 4275, 1215}},
                  {p.OpIE3, {240, 0, 3915, 495}},
                  {p.OpIE4, {240, 360, 3975, 495}},
                  {p.OpIE5, {240, 720, 3975, 495}},
                  {p.Frame1, {120, 3600, 6315, 135}},
                  {p.cmdBack, {2700, 3960, 1125, 345}},
                  {p.cmdNext, {3900, 3960, 1125, 345}},
                  {p.cmdCancel, {5220, 3960, 1125, 345}}});
    // Auto-sized labels keep their place and show their whole caption.
    for (QLabel* l : {p.Label1, p.Label2, p.lblSistema, p.Label3, p.lblLinguagem, p.lblResultado}) {
        // A width at least as large as the caption's advance shows that adjustSize ran after the
        // last caption change.
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->objectName().toStdString();
        EXPECT_LE(l->geometry().right(), p.Frame2->width()) << l->objectName().toStdString();
    }
    // Auto-sizing keeps the top-left corner: 60/15 = 4, and 180/15, 1440/15 = 12, 96.
    EXPECT_EQ(p.Label1->pos(), QPoint(4, 4));
    EXPECT_EQ(p.lblResultado->pos(), QPoint(12, 96));
    // IEVer 3 with versions 3 and 4 on the CD: all three offered, 5 selected.
    EXPECT_TRUE(p.OpIE3->isVisible() && p.OpIE4->isVisible() && p.OpIE5->isVisible());
    // The options are shown, but OpIE5 keeps the check it got in the constructor.
    EXPECT_TRUE(p.OpIE5->isChecked());
    // Starts from cmdNext, the page's first focus; the order follows the constructor's setTabOrder
    // calls.
    EXPECT_EQ(tabChain(p, p.cmdNext),
              (std::vector<QString>{"cmdNext", "cmdCancel", "OpIE4", "OpIE3", "OpIE5", "cmdBack"}));
    EXPECT_EQ(p.focusWidget(), p.cmdNext);
}

TEST_F(WizardTest, LongCaptionsAreNotCutOff) {
    // The longest texts the pages show: an NT description and the result for version 5.
    sys::OsVersionInfo v;
    v.dwPlatformId = 2;
    v.dwMajorVersion = 4;
    v.dwBuildNumber = 1381;
    std::strcpy(v.szCSDVersion, "Service Pack 6");
    sys::setVersionOverride(&v);
    // Sets both Portuguese on-CD flags to "no", so the page shows its longest result, the one
    // naming version 5 and the language.
    start(replaced(replaced(kCdIni, "ie3port=OK", "ie3port=no"), "ie4port=OK", "ie4port=no"));
    goToBrowserPage();
    ASSERT_EQ(ie().lblResultado->text(), QStringLiteral("Será instalado o Internet Explorer 5 em Português"));
    // Each label must end at least two pixels inside Frame2's width.
    for (QLabel* l : {ie().lblSistema, ie().lblLinguagem, ie().lblResultado, ie().Label1})
        EXPECT_LE(l->geometry().right(), ie().Frame2->width() - 2) << l->text().toStdString();
    // captionHeight is the height of the wrapped text, which must fit within the button's fixed
    // height.
    for (WrapRadioButton* b : {ini().OptIE, ini().optDiscador, ie().OpIE3, ie().OpIE4, ie().OpIE5})
        EXPECT_LE(b->captionHeight(), b->height()) << b->objectName().toStdString();
}

TEST_F(WizardTest, EnterOnTheFirstPageGoesToTheBrowserPage) {
    start();
    // Return on a radio button triggers the page's default button, cmdNext.
    QTest::keyClick(ini().OptIE, Qt::Key_Return);
    EXPECT_FALSE(ini().window()->isVisible());
    EXPECT_TRUE(ie().window()->isVisible());
    EXPECT_TRUE(centred(ie()));
    // The journal stays empty: no prompt, no notice and no end.
    EXPECT_TRUE(rec.journal.empty());
}

TEST_F(WizardTest, BackAndNextKeepTheBrowserPageAsItWas) {
    sys::OsVersionInfo v;
    v.dwPlatformId = 2;
    v.dwMajorVersion = 4;
    v.dwBuildNumber = 1381;
    std::strcpy(v.szCSDVersion, "Service Pack 6");
    sys::setVersionOverride(&v);
    start();
    goToBrowserPage();
    EXPECT_EQ(ie().lblSistema->text(), QStringLiteral("Windows NT Version 4.0, Build 1381, Service Pack 6"));
    // OpIE4 is chosen so the test can check that the choice survives going back and forth.
    ie().OpIE4->click();
    ASSERT_TRUE(ie().OpIE4->isChecked());

    ie().cmdBack->click();
    EXPECT_FALSE(ie().window()->isVisible());
    EXPECT_TRUE(ini().window()->isVisible());
    EXPECT_TRUE(centred(ini()));
    EXPECT_TRUE(ini().OptIE->isChecked());

    // A second load would describe this other system.
    v.dwBuildNumber = 9999;
    sys::setVersionOverride(&v);
    frame->resize(700, 500);
    // Key_Enter, the keypad key, also reaches the default button.
    QTest::keyClick(ini().OptIE, Qt::Key_Enter);
    EXPECT_TRUE(ie().window()->isVisible());
    EXPECT_TRUE(centred(ie()));
    EXPECT_TRUE(ie().OpIE4->isChecked());
    EXPECT_EQ(ie().lblSistema->text(), QStringLiteral("Windows NT Version 4.0, Build 1381, Service Pack 6"));
    EXPECT_TRUE(rec.journal.empty());
}

TEST_F(WizardTest, CancelAsksAndNoChangesNothing) {
    start();
    for (WizardPage* page : {static_cast<WizardPage*>(&ini()), static_cast<WizardPage*>(&ie())}) {
        SCOPED_TRACE(page->objectName().toStdString());
        if (page == &ie()) goToBrowserPage();
        rec.prompter.boxes.clear();
        // Escape goes to the focused widget, or to the page when none has focus, and triggers the
        // cancel button.
        QTest::keyClick(page->focusWidget() ? page->focusWidget() : page, Qt::Key_Escape);
        // No answer is queued; the test expects the one question to leave the page up with no end
        // recorded.
        ASSERT_EQ(rec.prompter.boxes.size(), 1u);
        EXPECT_TRUE(rec.prompter.boxes[0].question);
        EXPECT_EQ(rec.prompter.boxes[0].title, QStringLiteral("KEOSetup"));
        EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("Você realmente deseja cancelar a instalação?"));
        EXPECT_TRUE(page->window()->isVisible());
        EXPECT_EQ(rec.ends, 0);
    }
}

TEST_F(WizardTest, CancelYesEndsTheWizardWithoutAnotherQuestion) {
    start();
    rec.prompter.answers = {true};
    ini().cmdCancel->click();
    // One question, then the end: ending the wizard does not also ask the frame's close question.
    EXPECT_EQ(rec.journal, (std::vector<std::string>{"question", "end"}));
}

TEST_F(WizardTest, PageCloseBoxAsksAndNoKeepsThePage) {
    start();
    for (bool browser : {false, true}) {
        WizardPage& page = browser ? static_cast<WizardPage&>(ie()) : static_cast<WizardPage&>(ini());
        SCOPED_TRACE(browser ? "frmIE" : "frmini");
        if (browser) goToBrowserPage();
        rec.prompter.boxes.clear();
        rec.prompter.answers = {false};
        // Closing the page window asks a question with a different title from Cancel's, and
        // answering no keeps the page open.
        page.window()->close();
        ASSERT_EQ(rec.prompter.boxes.size(), 1u);
        EXPECT_EQ(rec.prompter.boxes[0].title, QStringLiteral("KEOSetup - Cancelamento da instalação"));
        EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("Você realmente deseja encerrar a instalação?"));
        EXPECT_TRUE(page.window()->isVisible());
        EXPECT_EQ(rec.ends, 0);
    }
}

TEST_F(WizardTest, PageCloseBoxYesEndsWithoutTheFramesQuestion) {
    start();
    rec.prompter.answers = {true};
    ini().window()->close();
    // The wizard ends after the page's own question, without the frame asking as well.
    EXPECT_EQ(rec.journal, (std::vector<std::string>{"question", "end"}));
    EXPECT_EQ(rec.prompter.boxes[0].title, QStringLiteral("KEOSetup - Cancelamento da instalação"));
}

TEST_F(WizardTest, ClosingTheFrameAsksOnlyTheFramesQuestion) {
    start();
    rec.prompter.answers = {true};
    // The frame asks once; pages closed after that ask nothing.
    userCloses(*frame);
    ASSERT_EQ(rec.prompter.boxes.size(), 1u);
    EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("Você realmente deseja encerrar a instalação?"));
    EXPECT_FALSE(frame->isVisible());
    // Pages closing with the frame ask nothing.
    ini().window()->close();
    EXPECT_EQ(rec.prompter.boxes.size(), 1u);
}

TEST_F(WizardTest, DialerInstallerStartsEachTimeAndThePageStays) {
    start();
    ini().optDiscador->click();
    ini().cmdNext->click();
    // The script is started without waiting, so the test waits up to 20 s for its log line.
    ASSERT_TRUE(waitUntil([&] { return started().size() == 1; }, 20s));
    ini().cmdNext->click();
    ASSERT_TRUE(waitUntil([&] { return started().size() == 2; }, 20s));
    EXPECT_EQ(started(), (std::vector<std::string>{"discador", "discador"}));
    EXPECT_TRUE(ini().window()->isVisible());
    EXPECT_TRUE(ini().optDiscador->isChecked());
    // The browser page stays hidden while the dialer is started.
    EXPECT_FALSE(ie().window()->isVisible());
    EXPECT_TRUE(rec.journal.empty());
}

TEST_F(WizardTest, MissingDialerInstallerDoesNothingVisible) {
    // A missing script and an empty command both fail quietly: no box, no end, and the page is
    // unchanged.
    for (const char* line : {"Discador=falta.sh", "Discador="}) {
        SCOPED_TRACE(line);
        rec.prompter.boxes.clear();
        start(replaced(kCdIni, "Discador=instalador.sh discador", line));
        ini().optDiscador->click();
        ini().cmdNext->click();
        EXPECT_TRUE(ini().window()->isVisible());
        EXPECT_TRUE(ini().optDiscador->isChecked());
        EXPECT_EQ(rec.ends, 0);
        EXPECT_TRUE(rec.prompter.boxes.empty());
    }
}

TEST_F(WizardTest, BrowserInstallerStartsAndTheWizardEnds) {
    struct Case {
        // A pointer to member lets one table click OpIE5, OpIE3 or OpIE4 on each freshly built
        // page.
        WrapRadioButton* frmIE::*option;
        std::string installer;
        int ieVer;
    };
    const Case cases[] = {{&frmIE::OpIE5, "ie5port", 5}, {&frmIE::OpIE3, "ie3port", 3}, {&frmIE::OpIE4, "ie4port", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer);
        std::filesystem::remove(cd / "started.log");
        rec.journal.clear();
        start();
        goToBrowserPage();
        (ie().*c.option)->click();
        ie().cmdNext->click();
        // The chosen version is stored in the frame.
        EXPECT_EQ(frame->IEVer, c.ieVer);
        EXPECT_FALSE(ie().window()->isVisible());
        // Only "end" appears: a successful start shows no notice.
        EXPECT_EQ(rec.journal, (std::vector<std::string>{"end"}));
        ASSERT_TRUE(waitUntil([&] { return started().size() == 1; }, 20s));
        EXPECT_EQ(started()[0], c.installer);
    }
}

TEST_F(WizardTest, MissingBrowserInstallerShowsTheErrorThenEnds) {
    // The named script does not exist, so the start fails and the notice names the stored command
    // line.
    start(replaced(kCdIni, "ie5port=instalador.sh ie5port", "ie5port=ie5\\falta.exe"));
    goToBrowserPage();
    bool pageHiddenDuringBox = false;
    // Records whether the page was already hidden while the notice was up.
    rec.prompter.whileShown = [&](const testing::Box&) { pageHiddenDuringBox = !ie().window()->isVisible(); };
    ie().cmdNext->click();
    // The notice comes before the end: the error is reported, and then the wizard still ends.
    EXPECT_EQ(rec.journal, (std::vector<std::string>{"notice", "end"}));
    ASSERT_EQ(rec.prompter.boxes.size(), 1u);
    EXPECT_EQ(rec.prompter.boxes[0].title, QStringLiteral("Erro! "));
    EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("O arquivo ie5\\falta.exe está faltando."));
    EXPECT_TRUE(pageHiddenDuringBox);
}

TEST_F(WizardTest, AbsentBrowserInstallerKeyNamesNothing) {
    // Without the key the stored command line is empty, so the notice names an empty file.
    start(replaced(kCdIni, "ie5port=instalador.sh ie5port\n", ""));
    goToBrowserPage();
    ie().cmdNext->click();
    ASSERT_EQ(rec.prompter.boxes.size(), 1u);
    EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("O arquivo  está faltando."));
    EXPECT_EQ(rec.journal.back(), "end");
}

TEST_F(WizardTest, UndeterminedLanguageOffersNothingAndStartsNothing) {
    keo::test::writeFile(cd / "setup.ini", kCdIni);
    create();
    // MDIForm_Load is not called here. The test sets the folder and the version 5 Portuguese
    // command itself, so only the unknown language stops the installer from running.
    frame->ini().SetupFolder = cd.path().string() + "/";
    frame->ini().FileIE5Port = "instalador.sh ie5port";
    frame->Lang = "ESPA";
    frame->IEVer = 3;
    // Calling ie() loads the page, as the single notice right after it shows.
    frmIE& p = ie();
    ASSERT_EQ(rec.prompter.boxes.size(), 1u);
    EXPECT_FALSE(rec.prompter.boxes[0].question);
    // The notice has a null title, not just an empty one.
    EXPECT_TRUE(rec.prompter.boxes[0].title.isNull());
    EXPECT_EQ(rec.prompter.boxes[0].text, QStringLiteral("não foi possivel determinar"));
    EXPECT_EQ(p.lblLinguagem->text(), QStringLiteral("lblLinguagem"));
    EXPECT_EQ(p.lblResultado->text(), QStringLiteral("lblResultado"));
    EXPECT_TRUE(p.OpIE3->isHidden() && p.OpIE4->isHidden() && p.OpIE5->isHidden());

    p.Show();
    // OpIE5 is still checked, but for "ESPA" installerFor gives nothing. The script never runs,
    // and the journal holds only the earlier notice and the end.
    p.cmdNext->click();
    EXPECT_EQ(rec.journal, (std::vector<std::string>{"notice", "end"}));
    EXPECT_FALSE(std::filesystem::exists(cd / "started.log"));
}

TEST_F(WizardTest, OfferFollowsTheDetectedBrowser) {
    // Version 4 found in the registry, only version 4 on the CD besides 5.
    registry::Key key;
    ASSERT_TRUE(registry::Key::open(registry::Hive::LocalMachine, "Software\\Microsoft\\Internet Explorer", true, key));
    // With Build and Version written under that key, start sets IEVer to 4.
    ASSERT_TRUE(key.writeString("Build", "4.72.3110.8"));
    ASSERT_TRUE(key.writeString("Version", "4.72.3110.0"));
    // Only version 4 stays marked on the CD in Portuguese, so option 3 stays hidden.
    start(replaced(kCdIni, "ie3port=OK", "ie3port=nao"));
    EXPECT_EQ(frame->IEVer, 4);
    goToBrowserPage();
    EXPECT_TRUE(ie().OpIE3->isHidden());
    EXPECT_TRUE(ie().OpIE4->isVisible());
    EXPECT_TRUE(ie().OpIE5->isVisible() && ie().OpIE5->isChecked());
    EXPECT_EQ(ie().lblResultado->text(), QStringLiteral("Escolha uma das opções de instalação abaixo."));
    EXPECT_EQ(ie().lblLinguagem->text(), QStringLiteral("Português"));
}

TEST_F(WizardTest, SystemDescriptionOnThePage) {
    sys::OsVersionInfo v;
    v.dwPlatformId = 1;
    v.dwMajorVersion = 4;
    v.dwMinorVersion = 0;
    v.dwBuildNumber = 1111;
    // Platform 1 with minor 0 gives the Windows 95 description, and the pack text " B" becomes the
    // tooltip.
    std::strcpy(v.szCSDVersion, " B");
    sys::setVersionOverride(&v);
    start();
    EXPECT_EQ(ie().lblSistema->text(), QStringLiteral("Windows 95 Version 4.0, Build 1111, Service Pack  B"));
    EXPECT_EQ(ie().Label1->toolTip(), QStringLiteral(" B"));
}

TEST_F(WizardTest, OnThisSystemTheDesignCaptionStays) {
    start();
    // The test expects the host system to be neither platform 1 nor 2, so lblSistema keeps its
    // design caption and Label1 gets no tooltip.
    EXPECT_EQ(ie().lblSistema->text(), QStringLiteral("lblSistema"));
    EXPECT_TRUE(ie().Label1->toolTip().isEmpty());
    EXPECT_EQ(ie().lblLinguagem->text(), QStringLiteral("Português"));
}

TEST_F(WizardTest, PagePicturesFromTheSetupFolder) {
    QImage picture(122, 230, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(QString::fromStdString((cd / "imgini.png").string()), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString((cd / "imgie.bmp").string()), "BMP"));
    // tipoimgtela sets the picture extension for both pages, so imgie.bmp is not used.
    start(replaced(kCdIni, "[Kitwiz]\n", "[Kitwiz]\ntipoimgtela=png\n"));
    EXPECT_FALSE(ini().Image1->pixmap().isNull());
    EXPECT_TRUE(ie().Image1->pixmap().isNull());  // imgie.png is not there
    EXPECT_TRUE(rec.journal.empty());
}

TEST_F(WizardTest, ResizingTheFrameRecentresBothPages) {
    start();
    frame->showNormal();
    // A larger frame must move both pages, the hidden one included, to the new centre.
    frame->resize(1000, 760);
    ASSERT_TRUE(waitUntil([&] { return frame->size() == QSize(1000, 760); }, 10s));
    EXPECT_TRUE(centred(ini()));
    EXPECT_TRUE(centred(ie()));
}

// The demonstration CD as built: both paths start its installer stand-in.
TEST_F(WizardTest, DemoCdStartsBothInstallers) {
    // demo-cd sits next to the test binary's folder and is copied over the temporary CD.
    const std::filesystem::path demo = keo::test::binDir().parent_path() / "demo-cd";
    ASSERT_TRUE(std::filesystem::exists(demo / "setup.ini")) << demo;
    std::filesystem::copy(demo, cd.path(),
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    create();
    frame->MDIForm_Load();
    // An empty journal means nothing was reported missing during the load.
    EXPECT_TRUE(rec.journal.empty());  // nothing missing: no beeps asked, no boxes
    EXPECT_FALSE(frame->mdiArea()->picture().isNull());
    EXPECT_FALSE(ini().Image1->pixmap().isNull());
    EXPECT_FALSE(ie().Image1->pixmap().isNull());
    const auto log = [&] { return keo::test::readFile(cd / "installers-started.log"); };

    ini().optDiscador->click();
    ini().cmdNext->click();
    // The demo's installer writes lines ending in ": " and its argument, so each start is found by
    // that text.
    ASSERT_TRUE(waitUntil([&] { return log().find(": discador\n") != std::string::npos; }, 20s)) << log();
    ini().OptIE->click();
    ini().cmdNext->click();
    // Next on the browser page, with OpIE5 checked by default, starts the version 5 Portuguese
    // command line and ends the wizard.
    ie().cmdNext->click();
    ASSERT_TRUE(waitUntil([&] { return log().find(": ie5port\n") != std::string::npos; }, 20s)) << log();
    EXPECT_EQ(rec.journal, (std::vector<std::string>{"end"}));
}

// With KEO_SCREENSHOT_DIR set, saves what the two pages look like in the frame.
TEST_F(WizardTest, Screens) {
    const char* dir = std::getenv("KEO_SCREENSHOT_DIR");
    // Skipped unless a screenshot folder is given.
    if (!dir) GTEST_SKIP() << "KEO_SCREENSHOT_DIR not set";
    const std::filesystem::path art = keo::test::binDir().parent_path() / "demo-cd";
    // Only the three pictures are copied; the ini stays the test's own.
    for (const char* f : {"image1.bmp", "imgini.bmp", "imgie.bmp"})
        std::filesystem::copy_file(art / f, cd / f, std::filesystem::copy_options::overwrite_existing);
    start();
    frame->resize(1024, 768);
    // Waits for the resize to take effect before grabbing.
    ASSERT_TRUE(waitUntil([&] { return frame->isVisible() && frame->width() > 600; }, 10s));
    QApplication::processEvents();
    ASSERT_TRUE(frame->grab().save(QDir(dir).filePath("wizard-frame-first-page.png")));
    goToBrowserPage();
    QApplication::processEvents();
    ASSERT_TRUE(frame->grab().save(QDir(dir).filePath("wizard-browser-page.png")));
    ASSERT_TRUE(ie().window()->grab().save(QDir(dir).filePath("wizard-browser-page-close.png")));
}

}  // namespace
}  // namespace keo::setup
