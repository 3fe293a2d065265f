#include "plugin/publisher/TelemetryMapping.h"

#include <cstring>

#include "plugin/frame/Logging.h"

namespace plugin {

TelemetryMapping::TelemetryMapping(const movn::VehicleSetup& setup) {
    image::initialise(image_, setup);
    // A section of this name that exists already is opened, which is how a replacing spawn
    // shares it with the mapping it replaces.
    section_ = CreateTelemetrySection();
    if (section_) view_ = MapTelemetryView(section_);
    // The first copy is not a publish: the section shows updateCount 0.
    if (view_) std::memcpy(view_.get(), &image_, sizeof image_);
    WriteLog(kLogLevel, u"[HVIntegration] Initialised.");
}

TelemetryMapping::~TelemetryMapping() { publishInactive(); }

}  // namespace plugin
