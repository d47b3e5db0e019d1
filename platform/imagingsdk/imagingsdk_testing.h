// Test form of the imaging SDK stand-in: a scripted imaging application for the lifetime of a scope.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/imagingsdk/imagingsdk.h"

namespace ImagingSdk {

// Makes server the one every creation asks (null: back to the registry's) and
// answers the one it replaces. ScopedImagingServer is the usual way.
std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server);
// Installs the thrower of scripted failures that name one of the system's own
// exceptions and answers the one it replaces. ScopedImagingThrower is the usual way.
Thrower SetThrower(Thrower thrower);

}  // namespace ImagingSdk

// While it lives, the imaging application's classes are registered and follow
// scenario; afterwards the previous server is back. Objects still alive keep
// their own server.
class ScopedImagingServer {
 public:
  explicit ScopedImagingServer(ImagingSdk::Scenario scenario = ImagingSdk::Scenario())
      : m_server(std::make_shared<ImagingSdk::Server>(std::move(scenario))),
        m_previous(ImagingSdk::SetServer(m_server)) {}
  ~ScopedImagingServer() { ImagingSdk::SetServer(std::move(m_previous)); }
  ScopedImagingServer(const ScopedImagingServer&) = delete;
  ScopedImagingServer& operator=(const ScopedImagingServer&) = delete;

  ImagingSdk::Server& Server() { return *m_server; }
  std::vector<std::string> Journal() const { return m_server->JournalLines(); }

 private:
  std::shared_ptr<ImagingSdk::Server> m_server;
  std::shared_ptr<ImagingSdk::Server> m_previous;
};

// Installs a thrower while it lives, then puts the previous one back. The
// test's thrower throws the system's exception that the failure's exception
// name stands for (say "CZqWordProcessorException" for a silent kind-0 one,
// "CZqException" for the plain one, with the failure's description as the
// message); a name it does not know it leaves alone by returning.
class ScopedImagingThrower {
 public:
  explicit ScopedImagingThrower(ImagingSdk::Thrower thrower) : m_previous(ImagingSdk::SetThrower(std::move(thrower))) {}
  ~ScopedImagingThrower() { ImagingSdk::SetThrower(std::move(m_previous)); }
  ScopedImagingThrower(const ScopedImagingThrower&) = delete;
  ScopedImagingThrower& operator=(const ScopedImagingThrower&) = delete;

 private:
  ImagingSdk::Thrower m_previous;
};
