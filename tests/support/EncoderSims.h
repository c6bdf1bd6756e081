// Encoders on simulators for one host: the first on the door-lock port, the others as lines of
// [Encoders], each on a free listen port of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "HostFiles.h"

namespace velmor_test {

struct TEncoderSims {
  std::vector<std::unique_ptr<q518sim::Simulator>> Sims;
  std::vector<std::uint16_t> Ports;

  TEncoderSims(std::size_t ACount, bool ALineTiming) {
    for (std::size_t i = 0; i < ACount; ++i) {
      q518sim::Options options;
      options.lineTiming = ALineTiming;
      Sims.push_back(std::make_unique<q518sim::Simulator>(options));
      std::uint16_t port = FreePort();
      while (std::find(Ports.begin(), Ports.end(), port) != Ports.end()) port = FreePort();
      Ports.push_back(port);
    }
  }

  // Option.ini for them, AExtra added to [DoorlockOption].
  std::string OptionIni(const std::string& AExtra) const {
    std::string encoders = "[Encoders]\r\n";
    for (std::size_t i = 1; i < Sims.size(); ++i)
      encoders += std::to_string(Ports[i]) + "=" + Sims[i]->devicePath() + "\r\n";
    return DoorlockIni(Ports[0], Sims[0]->devicePath(), AExtra) + encoders;
  }
};

}  // namespace velmor_test
