// Generic doubly linked list of opaque element pointers; nodes and lists come from malloc.
#include <cstdlib>

#include "ssf/list/list.h"

// calloc zeroes the struct, so a new list starts with null first and last and a count of 0. That
// is the state list_push and list_add_before test for an empty list.
list_t *list_create() { return static_cast<list_t *>(std::calloc(1, sizeof(list_t))); }

list_node *list_node_create(void *element) {
  // calloc also leaves next and prec null, which list_push relies on, since it never sets next.
  auto *node = static_cast<list_node *>(std::calloc(1, sizeof(list_node)));
  if (node != nullptr) node->element = element;
  return node;
}

bool list_is_empty(const list_t *list) { return list == nullptr || list->count == 0; }

int list_push(list_t *list, list_node *node) {
  if (list == nullptr || node == nullptr) return 0;
  // Only prec is set here, so the node must arrive with next null, as list_node_create gives it. A
  // stale next would splice the node's old successors onto the tail.
  node->prec = list->last;
  if (list->last != nullptr)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  ++list->count;
  return 1;
}

int list_add_before(list_t *list, list_node *position, list_node *node) {
  if (list == nullptr || node == nullptr) return 0;
  // A null position means the head. The second test then catches the empty list, where even the
  // head is null.
  if (position == nullptr) position = list->first;
  if (position == nullptr) {  // empty list
    // In an empty list the node becomes both first and last.
    node->next = node->prec = nullptr;
    list->first = list->last = node;
  } else {
    node->next = position;
    node->prec = position->prec;
    // When position was the head, the new node takes its place as first.
    if (position->prec != nullptr)
      position->prec->next = node;
    else
      list->first = node;
    position->prec = node;
  }
  ++list->count;
  return 1;
}

int list_add_after(list_t *list, list_node *position, list_node *node) {
  if (list == nullptr || node == nullptr) return 0;
  if (position == nullptr) return list_push(list, node);
  node->prec = position;
  node->next = position->next;
  // When position was the tail, the new node becomes last.
  if (position->next != nullptr)
    position->next->prec = node;
  else
    list->last = node;
  position->next = node;
  ++list->count;
  return 1;
}

void *list_get_element(const list_node *node) { return node ? node->element : nullptr; }

void *list_remove_element(list_t *list, list_node *node) {
  if (node == nullptr || list == nullptr) return nullptr;
  // A missing neighbour means the node sat at that end, so first or last moves instead. Removing
  // the only node sets both to null.
  if (node->prec != nullptr)
    node->prec->next = node->next;
  else
    list->first = node->next;
  if (node->next != nullptr)
    node->next->prec = node->prec;
  else
    list->last = node->prec;
  void *element = node->element;
  std::free(node);
  // The guard keeps count from wrapping below zero.
  if (list->count > 0) --list->count;
  return element;
}

list_node *list_first_it(const list_t *list) { return list ? list->first : nullptr; }
list_node *list_last_it(const list_t *list) { return list ? list->last : nullptr; }
list_node *list_next_it(const list_node *node) { return node ? node->next : nullptr; }
list_node *list_prec_it(const list_node *node) { return node ? node->prec : nullptr; }

namespace {
bool accepts(list_predicate predicate, void *element) {
  // Only the low byte counts: a predicate returning 256 is rejected, while 1 or -1 is accepted.
  return (static_cast<unsigned>(predicate(element)) & 0xFFu) != 0;
}
}  // namespace

list_node *list_find_first(const list_t *list, list_predicate predicate) {
  if (list == nullptr || predicate == nullptr) return nullptr;
  for (list_node *n = list->first; n != nullptr; n = n->next)
    if (accepts(predicate, n->element)) return n;
  return nullptr;
}

list_node *list_find_next(const list_node *node, list_predicate predicate) {
  if (node == nullptr || predicate == nullptr) return nullptr;
  // The search starts after node, so feeding each result back in visits every match in order.
  for (list_node *n = node->next; n != nullptr; n = n->next)
    if (accepts(predicate, n->element)) return n;
  return nullptr;
}

list_node *list_find_last(const list_t *list, list_predicate predicate) {
  if (list == nullptr || predicate == nullptr) return nullptr;
  for (list_node *n = list->last; n != nullptr; n = n->prec)
    if (accepts(predicate, n->element)) return n;
  return nullptr;
}

list_node *list_find_prec(const list_node *node, list_predicate predicate) {
  if (node == nullptr || predicate == nullptr) return nullptr;
  // This mirrors list_find_next backwards: the search starts at node's predecessor.
  for (list_node *n = node->prec; n != nullptr; n = n->prec)
    if (accepts(predicate, n->element)) return n;
  return nullptr;
}

int list_map(const list_t *list, list_function function) {
  if (list == nullptr || function == nullptr) return 0;
  for (list_node *n = list->first; n != nullptr; n = n->next) function(n->element);
  return 1;
}

int list_rmap(const list_t *list, list_function function) {
  if (list == nullptr || function == nullptr) return 0;
  for (list_node *n = list->last; n != nullptr; n = n->prec) function(n->element);
  return 1;
}

int list_destroy(list_t *list, list_function destructor) {
  if (list == nullptr) return 0;
  // prec is saved before the node is freed, so the walk runs from the tail and the destructor sees
  // elements last to first.
  list_node *n = list->last;
  while (n != nullptr) {
    list_node *prec = n->prec;
    if (destructor != nullptr) destructor(n->element);
    std::free(n);
    n = prec;
  }
  std::free(list);
  return 1;
}

uint32_t list_size(const list_t *list) { return list ? list->count : 0xFFFFFFFFu; }

list_t *list_deep_copy(const list_t *list, list_copier copier, list_function destructor) {
  if (list == nullptr) return nullptr;
  list_t *copy = list_create();
  if (copy == nullptr) return nullptr;
  for (list_node *n = list->first; n != nullptr; n = n->next) {
    // Without a copier, both lists hold the same element pointers.
    void *element = copier ? copier(n->element) : n->element;
    list_node *node =
        (element != nullptr || n->element == nullptr) ? list_node_create(element) : nullptr;
    if (node == nullptr) {
      // A partial copy would pass for a whole one: undo it and report the failure.
      const bool owned = copier != nullptr && destructor != nullptr;
      // The element just copied is in no node yet, so it is destroyed here. Copies are destroyed
      // only when a copier made them, since shared elements belong to the original.
      if (owned && element != nullptr) destructor(element);
      list_destroy(copy, owned ? destructor : nullptr);
      return nullptr;
    }
    list_push(copy, node);
  }
  return copy;
}

int list_cmp(const list_t *a, const list_t *b, list_comparator comparator) {
  // Any difference gives 1; there is no ordering. For example, lists of 2 and 3 elements return 1
  // before the comparator is called.
  if (a == nullptr || b == nullptr || a->count != b->count) return 1;
  // Two empty lists compare equal even without a comparator.
  if (a->count != 0 && comparator == nullptr) return 1;
  // The counts match, so both cursors reach null together.
  for (list_node *x = a->first, *y = b->first; x != nullptr && y != nullptr;
       x = x->next, y = y->next)
    if (comparator(x->element, y->element) != 0) return 1;
  return 0;
}
