#pragma once
// Root of the image library's classes.

class PLObject {
 public:
  virtual ~PLObject() = default;
  virtual void DebugCheck() const {}
};
