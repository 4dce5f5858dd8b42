#pragma once
// The configuration dialog "Configuração do Discador KEO".
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace keo::dialer {

class RemoteAccess;
class OnlineOps;

struct ConfigDeps {
    RemoteAccess* ras = nullptr;            // entry list, ConnectionActive
    OnlineOps* online = nullptr;            // "Atualiza Lista de Cidades"
    std::function<bool()> savePasswordTicked;  // the main window's "Salvar Senha" box
    std::string programFolder;              // ends with "/"
    // Shows a message (the dialog's own and the registry's) with an OK button.
    // Empty: a message box titled with the application's name.
    std::function<void(QWidget* parent, const QString& text)> message;
};

// Creates the dialog owned by `owner`, shows it modally, destroys it when it closes.
void ShowConfigDialog(QWidget* owner, const ConfigDeps& deps);

// The dialog while it exists (during ShowConfigDialog), else nullptr.
class TfrmConfig;
TfrmConfig* frmConfig();

class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    TfrmConfig(QWidget* owner, ConfigDeps deps);
    ~TfrmConfig() override;

    bool ValidateLongDistance();

    // The form's controls, named as on the form.
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QLabel* Label1;
    QFrame* Bevel1;
    QPushButton* btnSalva;
    QPushButton* btnCancela;
    // "Conexão"
    QFrame* Bevel2;
    QLabel* Label2;
    QPushButton* btnCnxPadrao;
    QComboBox* cmbDialup;
    QCheckBox* cbConexaoDefault;
    QLabel* Label8;
    QLabel* lblCnxPadrao;
    QLabel* Label6;
    QLineEdit* edNroTent;
    QCheckBox* cbDiscarAuto;
    QCheckBox* cbAutoDial;
    // "Discagem"
    QLabel* Label4;
    QLineEdit* edLinhaExterna;
    QCheckBox* cbDDD;
    QLabel* Label5;
    QLineEdit* edOperadora;
    QLabel* Label7;
    QRadioButton* rbTom;
    QRadioButton* rbPulso;
    // "Lista"
    QLabel* Label3;
    QPushButton* bntLista;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormShow();
    void FormPaint();
    void cmbDialupExit();
    void edNroTentExit();
    void cbAutoDialClick(bool checked);
    void cbConexaoDefaultClick(bool checked);
    void btnCnxPadraoClick();
    void cbDDDClick(bool checked);
    void rbTomClick(bool checked);
    void rbPulsoClick(bool checked);
    void bntListaClick();
    void btnSalvaClick();

    void showMessage(const QString& text);
    void registryError(const std::string& text);
    QString defaultConnectionLabel();

    ConfigDeps deps_;
    bool shown_ = false;
    bool paintErrorShown_ = false;
};

}  // namespace keo::dialer
