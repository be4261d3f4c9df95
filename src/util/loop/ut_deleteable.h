// Objects that their owners may have deleted at process exit, in an order
// of their choosing: registered with a key, deleted in ascending key order
// (equal keys in registration order) by an exit handler.
#pragma once

class DeleteAble {
 public:
  DeleteAble() = default;
  DeleteAble(const DeleteAble&) = delete;
  DeleteAble& operator=(const DeleteAble&) = delete;
  virtual ~DeleteAble() = default;

  // The first registration installs zap_them as an exit handler.
  static void registerForExit(DeleteAble* object, float key);
};

// The exit handler: deletes every registered object, then the registry.
void zap_them();
