// rvk, the dialer "Discador KEO".
#include "dialer/shell/dialer_app.h"

int main(int argc, char** argv) { return keo::dialer::runDialer(argc, argv); }
