// The port's operations, handed to the kind of link its name asks for.
#include "ComPort.h"

#include <chrono>
#include <thread>

namespace crondel {

ComPort::~ComPort() { Close(); }

bool ComPort::OpenComPort() {
  Close();
  const PortTarget target = TargetForPortName(portName_.data());
  switch (target.kind) {
    case PortTarget::Kind::Serial:
      if (!target.device.empty()) link_ = OpenSerialLink(target.device);
      break;
    case PortTarget::Kind::Network:
      link_ = target.address->kind == NetAddress::Kind::Rfc2217 ? OpenRfc2217Link(*target.address)
                                                                : OpenTcpLink(*target.address);
      break;
    case PortTarget::Kind::Unusable:
      break;
  }
  return link_ != nullptr;
}

int ComPort::WritePort(const uint8_t* data, int count) {
  if (!link_ || data == nullptr || count <= 0) return 0;
  return link_->Write(data, count);
}

int ComPort::Read(uint8_t* buffer, int room) {
  if (!link_ || buffer == nullptr || room <= 0) {
    // Nothing can be taken in: behave like a read that found nothing, time included, so that
    // the caller's loop does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
  }
  return link_->Read(buffer, room);
}

void ComPort::Close() { link_.reset(); }

}  // namespace crondel
