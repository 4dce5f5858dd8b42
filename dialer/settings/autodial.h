#pragma once
// Windows AutoDial and default-connection registration, in the current user's
// hive. Registry errors go to the sink (a message box in the program).
#include <string>
#include <string_view>

#include "dialer/settings/settings.h"

namespace keo::dialer {

// Process-wide; set by "Sel. como Padrão", never cleared.
bool& defaultChosen();

bool ReadAutoDialSwitch(const RegistryErrorSink& onError);
void WriteAutoDialSwitch(bool on, const RegistryErrorSink& onError);
// "" when the key or value is missing or on error.
std::string DefaultConnectionName(const RegistryErrorSink& onError);
// `programFolder` ends with "/"; the library registered is its short form + "rvkdial".
void RegisterAutoDial(bool install, std::string_view entryName, std::string_view programFolder,
                      const RegistryErrorSink& onError);

}  // namespace keo::dialer
