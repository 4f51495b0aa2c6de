#include "foundation/Log.h"
#include "foundation/Version.h"

int main()
{
    Corvane::Log::instance().addInternal(Corvane::Logging::INFO, "Corvane: software version %s",
                                         Corvane::Version::GetSoftwareVersion());
    return 0;
}
