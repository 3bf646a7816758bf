// opener_api (to be written)
