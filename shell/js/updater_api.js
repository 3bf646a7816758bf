// updater_api (to be written)
