// The generic list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssf/list/list.h"

namespace {

// Log of visit calls in call order; each test clears it before a walk.
std::vector<std::string> visited;
void visit(void *e) { visited.emplace_back(static_cast<const char *>(e)); }
// Both answers are nonzero and differ only in the low bit; the finders are expected to match only
// the 0x101 answer, so a finder that took any nonzero value as a match would return "a" first.
int starts_with_b(void *e) { return static_cast<const char *>(e)[0] == 'b' ? 0x100 | 1 : 0x100; }
int cmp_text(void *a, void *b) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
// counting_cmp reports every pair as equal and counts its calls, which shows when list_cmp skips
// the comparator.
int comparator_calls = 0;
int counting_cmp(void *, void *) { return ++comparator_calls, 0; }
void *dup_text(void *e) { return strdup(static_cast<const char *>(e)); }

// Walks from first to last through the iterators and copies each element as a C string.
std::vector<std::string> contents(const list_t *l) {
  std::vector<std::string> v;
  for (list_node *n = list_first_it(l); n; n = list_next_it(n))
    v.emplace_back(static_cast<const char *>(list_get_element(n)));
  return v;
}

TEST(GenericList, NullAndEmptyCases) {
  // A null list reports size 0xFFFFFFFF, unlike an empty list's 0, yet still counts as empty.
  EXPECT_EQ(list_size(nullptr), 0xFFFFFFFFu);
  EXPECT_TRUE(list_is_empty(nullptr));
  EXPECT_EQ(list_push(nullptr, nullptr), 0);
  EXPECT_EQ(list_get_element(nullptr), nullptr);
  EXPECT_EQ(list_remove_element(nullptr, nullptr), nullptr);
  EXPECT_EQ(list_first_it(nullptr), nullptr);
  EXPECT_EQ(list_next_it(nullptr), nullptr);
  EXPECT_EQ(list_find_first(nullptr, starts_with_b), nullptr);
  EXPECT_EQ(list_map(nullptr, visit), 0);
  EXPECT_EQ(list_destroy(nullptr, nullptr), 0);
  EXPECT_EQ(list_deep_copy(nullptr, nullptr), nullptr);
  // Two null lists compare as different (1), while two empty lists compare equal below.
  EXPECT_EQ(list_cmp(nullptr, nullptr, cmp_text), 1);

  list_t *a = list_create();
  list_t *b = list_create();
  EXPECT_EQ(list_size(a), 0u);
  EXPECT_TRUE(list_is_empty(a));
  EXPECT_EQ(list_cmp(a, b, cmp_text), 0);
  // Pushing a null node onto a real list is refused with 0.
  EXPECT_EQ(list_push(a, nullptr), 0);
  // A null position on an empty list makes the node first and last.
  list_node *n = list_node_create(const_cast<char *>("x"));
  EXPECT_EQ(list_add_before(a, nullptr, n), 1);
  EXPECT_EQ(list_first_it(a), n);
  EXPECT_EQ(list_last_it(a), n);
  // Different counts: 1 without calling the comparator.
  comparator_calls = 0;
  EXPECT_EQ(list_cmp(a, b, counting_cmp), 1);
  EXPECT_EQ(comparator_calls, 0);
  // Removing the only node leaves an empty list and returns the element.
  EXPECT_STREQ(static_cast<char *>(list_remove_element(a, n)), "x");
  EXPECT_EQ(list_first_it(a), nullptr);
  EXPECT_EQ(list_last_it(a), nullptr);
  EXPECT_EQ(list_size(a), 0u);
  // Destroying with a null destructor leaves the elements alone; "x" is a string literal and must
  // not be freed.
  list_destroy(a, nullptr);
  list_destroy(b, nullptr);
}

TEST(GenericList, OrderFindMapCopyAndDestroy) {
  list_t *l = list_create();
  // The elements are heap copies, released by list_destroy(l, free) at the end.
  for (const char *s : {"a", "b1", "c", "b2"}) list_push(l, list_node_create(strdup(s)));
  EXPECT_EQ(contents(l), (std::vector<std::string>{"a", "b1", "c", "b2"}));
  EXPECT_EQ(list_size(l), 4u);

  visited.clear();
  // list_rmap walks from last to first and returns 1.
  EXPECT_EQ(list_rmap(l, visit), 1);
  EXPECT_EQ(visited, (std::vector<std::string>{"b2", "c", "b1", "a"}));

  list_node *first = list_find_first(l, starts_with_b);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(static_cast<char *>(list_get_element(first)), "b1");
  list_node *next = list_find_next(first, starts_with_b);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(static_cast<char *>(list_get_element(next)), "b2");
  EXPECT_EQ(list_find_next(next, starts_with_b), nullptr);  // never the starting node
  EXPECT_EQ(list_find_last(l, starts_with_b), next);
  // Searching backward from b2, with b2 itself skipped, finds b1.
  EXPECT_EQ(list_find_prec(next, starts_with_b), first);

  // Insertions around positions keep both directions linked.
  list_add_after(l, first, list_node_create(strdup("after-b1")));
  // A null position puts the node at the front for add_before and at the back for add_after.
  list_add_before(l, first, list_node_create(strdup("before-b1")));
  list_add_before(l, nullptr, list_node_create(strdup("front")));
  list_add_after(l, nullptr, list_node_create(strdup("back")));
  EXPECT_EQ(contents(l), (std::vector<std::string>{"front", "a", "before-b1", "b1", "after-b1", "c",
                                                   "b2", "back"}));
  visited.clear();
  list_rmap(l, visit);
  EXPECT_EQ(visited.front(), "back");
  EXPECT_EQ(visited.back(), "front");
  EXPECT_EQ(list_size(l), 8u);

  // Removal hands the element back to the caller, who frees it.
  free(list_remove_element(l, first));
  EXPECT_EQ(list_size(l), 7u);

  list_t *copy = list_deep_copy(l, dup_text);
  EXPECT_EQ(list_cmp(l, copy, cmp_text), 0);
  // With a copier each element is a new allocation; with none, the copy shares the original's
  // pointers.
  EXPECT_NE(list_get_element(list_first_it(copy)), list_get_element(list_first_it(l)));
  list_t *shallow = list_deep_copy(l, nullptr);
  EXPECT_EQ(list_get_element(list_first_it(shallow)), list_get_element(list_first_it(l)));
  free(list_get_element(list_first_it(copy)));
  // Replacing the copy's first element makes the lists differ, and list_cmp then returns 1.
  list_first_it(copy)->element = strdup("other");
  EXPECT_EQ(list_cmp(l, copy, cmp_text), 1);

  // The shallow copy's elements belong to l, so it is destroyed without a destructor; l's destroy
  // with free then releases each of them once.
  EXPECT_EQ(list_destroy(shallow, nullptr), 1);
  EXPECT_EQ(list_destroy(copy, free), 1);
  EXPECT_EQ(list_destroy(l, free), 1);
}

// A copier that fails on its second call, after one good copy.
int copies_made = 0;
// copies_made counts the calls: the first returns a copy and every later one returns null.
void *copy_twice_then_fail(void *e) {
  return ++copies_made > 1 ? nullptr : strdup(static_cast<const char *>(e));
}
int destroyed = 0;
void free_counted(void *e) {
  ++destroyed;
  free(e);
}

TEST(GenericList, DeepCopyFailingPartwayGivesNoList) {
  list_t *l = list_create();
  // The elements are string literals, so the lists here are destroyed with a null destructor.
  for (const char *t : {"a", "b", "c"}) list_push(l, list_node_create(const_cast<char *>(t)));
  // The second copy fails: no partial list comes back, and the copy already made is released.
  copies_made = destroyed = 0;
  EXPECT_EQ(list_deep_copy(l, copy_twice_then_fail, free_counted), nullptr);
  // Copying stops at the failure, so the third element is never tried.
  EXPECT_EQ(copies_made, 2);
  EXPECT_EQ(destroyed, 1);  // the good copy went back through the destructor (ASan sees no leak)
  // A null element is copied as null without counting as a failure.
  list_push(l, list_node_create(nullptr));
  list_t *shallow = list_deep_copy(l, nullptr);
  ASSERT_NE(shallow, nullptr);
  EXPECT_EQ(list_size(shallow), 4u);
  EXPECT_EQ(list_get_element(list_last_it(shallow)), nullptr);
  list_destroy(shallow, nullptr);
  list_destroy(l, nullptr);
}

}  // namespace
