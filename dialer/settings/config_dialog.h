#pragma once
// The configuration dialog "Configuração do Discador KEO".
#include <QWidget>
#include <functional>
#include <string>

namespace keo::dialer {

class RemoteAccess;
class OnlineOps;

struct ConfigDeps {
    RemoteAccess* ras = nullptr;            // entry list, ConnectionActive
    OnlineOps* online = nullptr;            // "Atualiza Lista de Cidades"
    std::function<bool()> savePasswordTicked;  // the main window's "Salvar Senha" box
    std::string programFolder;              // ends with "/"
};

// Creates the dialog owned by `owner`, shows it modally, destroys it when it closes.
void ShowConfigDialog(QWidget* owner, const ConfigDeps& deps);

}  // namespace keo::dialer
