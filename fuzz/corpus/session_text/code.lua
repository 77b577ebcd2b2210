GameConfig = { x = os.execute('rm') }
