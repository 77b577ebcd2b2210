version = 3
ScenarioInfo = {
    name = 'Test Map',
    description = "A map",
    type = 'skirmish',
    size = {512, 512},
    save = '/maps/test/test_save.lua',
    Configurations = { ['standard'] = { teams = { { name = 'FFA', armies = {'ARMY_1', 'ARMY_2'} } } } },
}
