#pragma once
// Each test loads the DLL afresh (FreeLibrary ends its statics), with a capturing log sink.

#include <gtest/gtest.h>

#include "tests/host/PluginHarness.h"

namespace hosttest {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.load()) << "HVIntegration.dll or one of its exports is missing";
        plugin.setLogSink(&logs, &LogCapture::sink);
    }
    void TearDown() override {
        plugin.unload();
        section.close();
    }

    // Start, then spawn a setup; the test holds the section from then on.
    PluginInterfaces startAndSpawn(const movn::VehicleSetup& setup) {
        const PluginInterfaces running = plugin.start();
        EXPECT_NE(running.spawn, nullptr);
        if (running.spawn == nullptr) return running;
        running.spawn->OnSpawn(&setup);
        EXPECT_TRUE(section.open()) << "no section after OnSpawn";
        return running;
    }

    LogCapture logs;
    LoadedPlugin plugin;  // after logs: unloaded before the sink's storage goes
    HeldSection section;
};

}  // namespace hosttest
