// Removal of a folder tree through descriptors only, so that a link met on the way is removed
// as a name and never followed, whatever is swapped in while the removal runs.
#pragma once

namespace zorv {

// Removes everything inside the open folder `dir_fd` (its entries, folders recursively), but not
// the folder itself. Returns 0 or the errno of the first failure; it stops there.
int remove_tree_contents(int dir_fd);

}  // namespace zorv
