#include "plugin/publisher/TelemetryMapping.h"

#include <cstring>

#include "plugin/frame/Logging.h"

namespace plugin {

TelemetryMapping::TelemetryMapping(const movn::VehicleSetup& setup) {
    image::initialise(image_, setup);
    // A section of this name that exists already is opened, which is how a replacing spawn
    // shares it with the mapping it replaces.
    section_ = OpenTelemetrySection();
    view_ = TelemetryView(section_);
    // The first copy is not a publish: the section shows updateCount 0.
    if (view_ != nullptr) std::memcpy(view_, &image_, sizeof image_);
    KeepTelemetryMirror(section_, &image_);
    WriteLog(kLogLevel, u"[HVIntegration] Initialised.");
}

TelemetryMapping::~TelemetryMapping() { publishInactive(); }

}  // namespace plugin
