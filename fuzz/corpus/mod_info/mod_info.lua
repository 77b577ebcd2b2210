name = "Test mod"
uid = "1234-abcd"
version = 3
ui_only = false
description = [==[long
text]==]
requires = { "a", 'b' }
-- comment
exclusive = nil
