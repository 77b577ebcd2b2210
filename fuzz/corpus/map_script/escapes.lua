ScenarioInfo = {
    name = 'Lake\'s \"Duel\" \\ \065\233\0\a\b\f\r\t\v\n',
    description = "<LOC d>Two\
lines\
three\256 \q",
    save = '\maps\test\test_save.lua',
}
