#pragma once

#include <functional>

// Checks that need rights other than the test's own, run in a forked child
// that has them. The child runs `checks` (GoogleTest assertions) and ends;
// what failed there is printed by the child and fails the calling test.
namespace skinmark::test {

// As root, whose rights pass over file permissions, runs `checks` in a child
// that has dropped root for the user "nobody" (and its group, no others), so
// that a file without read permission, or a folder without write
// permission, refuses as it would refuse a user. As any other user, runs
// `checks` here.
void runUnprivileged(const std::function<void()>& checks);

// Runs `checks` in a child with a mount namespace of its own, where it may
// mount file systems (a small tmpfs), which go when the child ends and are
// never seen outside it: as root directly, as any other user as root of a
// new user namespace. Where the system allows neither (user namespaces
// disabled), the calling test fails and says why.
void runWithOwnMounts(const std::function<void()>& checks);

}  // namespace skinmark::test
