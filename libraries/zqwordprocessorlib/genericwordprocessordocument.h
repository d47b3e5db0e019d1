// The interface to one open word-processor document.
#pragma once

#include <string>

class CGenericWordProcessorDocument {
 public:
  virtual void SaveAs(const std::string& path) = 0;
  virtual void SetSaved(bool saved) = 0;
  virtual void Close() = 0;
  virtual void Print() = 0;
  virtual std::string GetText() = 0;
  virtual void OpenDataSource(const std::string& dataFile, bool save) = 0;
  virtual void ProcessFieldTags(bool includeHeadersAndFooters) = 0;
  virtual void ContinuePageNumbering() = 0;

 protected:
  // Documents live in a std::shared_ptr of their concrete type.
  ~CGenericWordProcessorDocument() = default;
};
