// The provider's generic list: a doubly linked list of opaque element pointers. Lists and nodes
// come from malloc; a list never owns its elements unless a destructor is passed to list_destroy.
// A null list or node is accepted everywhere: the function then does nothing and gives 0 or null
// unless it says otherwise.
#ifndef VORN_SSF_LIST_LIST_H
#define VORN_SSF_LIST_LIST_H

#include <cstdint>
#include <cstdlib>

#include "base/owner.h"

struct list_node {
  list_node *next;
  list_node *prec;
  void *element;
};
struct list_t {
  list_node *first;
  list_node *last;
  uint32_t count;
};
// Callbacks over elements. A predicate accepts an element when the low byte of its result is
// not zero.
using list_predicate = int (*)(void *element);
using list_function = void (*)(void *element);
using list_copier = void *(*)(void *element);
using list_comparator = int (*)(void *a, void *b);

// A new empty list, or null without memory; freed with list_destroy.
list_t *list_create();
// A new node holding |element|, not yet in a list; null without memory.
list_node *list_node_create(void *element);
// True for a null or empty list.
bool list_is_empty(const list_t *list);
// Appends |node| at the tail; the list owns the node from then on. 1, or 0 for a null argument.
int list_push(list_t *list, list_node *node);
// Inserts |node| before |position| (null: the head) or after it (null: the tail). 1, or 0.
int list_add_before(list_t *list, list_node *position, list_node *node);
int list_add_after(list_t *list, list_node *position, list_node *node);
// The element a node holds.
void *list_get_element(const list_node *node);
// Unlinks and frees |node| and returns its element, which the caller now owns.
void *list_remove_element(list_t *list, list_node *node);
// Iteration: the first and last nodes of a list, the next and previous nodes of a node.
list_node *list_first_it(const list_t *list);
list_node *list_last_it(const list_t *list);
list_node *list_next_it(const list_node *node);
list_node *list_prec_it(const list_node *node);
// The first node the predicate accepts: from the head, after |node|, from the tail or before
// |node|. Null when none does.
list_node *list_find_first(const list_t *list, list_predicate predicate);
list_node *list_find_next(const list_node *node, list_predicate predicate);
list_node *list_find_last(const list_t *list, list_predicate predicate);
list_node *list_find_prec(const list_node *node, list_predicate predicate);
// Calls |function| on every element from the head (list_map) or the tail (list_rmap). 1, or 0.
int list_map(const list_t *list, list_function function);
int list_rmap(const list_t *list, list_function function);
// Frees every node (passing each element to |destructor| when one is given) and the list. 1, or
// 0 for a null list.
int list_destroy(list_t *list, list_function destructor);
// Owners: UniquePtr<list_t> frees the list and its nodes, never the elements; UniquePtr<MallocList>
// holds a list whose elements came from malloc and go with it.
template <>
struct vorn::Deleter<list_t> {
  void operator()(list_t *list) const { list_destroy(list, nullptr); }
};
struct MallocList;
template <>
struct vorn::Deleter<MallocList> {
  using pointer = list_t *;
  static void free_element(void *element) { std::free(element); }
  void operator()(list_t *list) const { list_destroy(list, free_element); }
};
// The number of elements; 0xFFFFFFFF for a null list.
uint32_t list_size(const list_t *list);
// A new list with one node per element, in order, holding copier(element) or, without a copier,
// the element itself. Null for a null list and when the copy fails partway (a node cannot be
// made, or the copier gives null for a non-null element): then the nodes made so far are freed
// and the copies made so far are passed to |destructor| when one is given.
list_t *list_deep_copy(const list_t *list, list_copier copier, list_function destructor = nullptr);
// 0 when both lists have as many elements and the comparator gives 0 for each pair in order;
// otherwise 1 (also for a null list, and for non-empty lists without a comparator).
int list_cmp(const list_t *a, const list_t *b, list_comparator comparator);

#endif  // VORN_SSF_LIST_LIST_H
