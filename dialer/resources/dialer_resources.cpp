#include "dialer/resources/dialer_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAssets() { Q_INIT_RESOURCE(keo_dialer_assets); }

namespace keo::dialer {

void initDialerResources() { initAssets(); }

}  // namespace keo::dialer
