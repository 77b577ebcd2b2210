Scenario = { MasterChain = { ['_MASTERCHAIN_'] = { Markers = {
        ['ARMY_1'] = {
            ['position'] = VECTOR3( 10.5, 20, 30.25 ),
        },
} } } }
