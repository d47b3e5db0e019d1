// Creation of Automation objects by program id, and event connection points.
#include "platform/comobjects/dispatch.h"

#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

namespace {

// Guards only the reading and writing of the factory map; a factory itself always runs with it
// released.
std::mutex g_factoriesMutex;

// A function-local static, so the map exists on first use, whatever order static objects are built
// in.
std::map<std::string, ClassFactory>& Factories() {
  static std::map<std::string, ClassFactory> factories;
  return factories;
}

}  // namespace

HRESULT CLSIDFromProgID(const std::string& progId, std::string* clsid) {
  RegistryKey key;
  std::string value;
  // Every failure, an empty program id or an empty default value included, gives the same
  // CO_E_CLASSSTRING.
  if (progId.empty() || key.Open(RegistryRoot::ClassesRoot, progId + "\\CLSID") != ERROR_SUCCESS ||
      key.QueryValue("", value) != ERROR_SUCCESS || value.empty())
    return CO_E_CLASSSTRING;
  *clsid = value;
  return S_OK;
}

HRESULT CoCreateInstance(const std::string& clsid, std::shared_ptr<IDispatch>* object) {
  object->reset();
  ClassFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoriesMutex);
    auto found = Factories().find(clsid);
    if (found == Factories().end())
      return REGDB_E_CLASSNOTREG;
    // The factory is copied out and called after the lock is dropped, so a factory may itself
    // create or register classes.
    factory = found->second;
  }
  const HRESULT hr = factory(object);
  // A failed factory's object is discarded; success without an object becomes E_NOINTERFACE;
  // otherwise the factory's own success code, S_FALSE say, is returned.
  if (FAILED(hr))
    object->reset();
  else if (!*object)
    return E_NOINTERFACE;
  return hr;
}

void CoRegisterClassObject(const std::string& clsid, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoriesMutex);
  Factories()[clsid] = std::move(factory);
}

HRESULT IConnectionPoint::Advise(std::shared_ptr<IDispatchSink> sink, DWORD* cookie) {
  if (!sink || !cookie)
    return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  *cookie = m_nextCookie++;
  // Cookies start at 1 and grow, so the map, ordered by cookie, keeps listeners in connection
  // order for Fire.
  m_sinks[*cookie] = std::move(sink);
  return S_OK;
}

HRESULT IConnectionPoint::Unadvise(DWORD cookie) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

void IConnectionPoint::Fire(DISPID dispid, const std::vector<VARIANT>& args) {
  // Listeners are copied under the lock and called without it, so one may Unadvise meanwhile; a
  // listener removed mid-loop still gets this event.
  std::vector<std::shared_ptr<IDispatchSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_sinks)
      sinks.push_back(entry.second);
  }
  for (const auto& sink : sinks)
    sink->Invoke(dispid, args);
}

size_t IConnectionPoint::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sinks.size();
}
