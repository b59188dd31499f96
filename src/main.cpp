#include <cstdio>

#include "build_settings.h"

int main() {
    std::printf("%s %s: the desktop shell is not built yet\n", app_lib::build::product_name,
                app_lib::build::app_version);
    return 0;
}
